"""The Python submodules of nodeweave: ``nodeweave.tntp`` (the TNTP reader).

nodeweave is one extension module, not a package, so Python looks for ``nodeweave.tntp``
nowhere but in ``sys.modules``, and ``nodeweave.tntp`` as an expression is an attribute of the
module. The submodules therefore live here, in ``_nodeweave``, and the ``_nodeweave.pth`` file
installed beside this package imports it when the interpreter starts, which puts
:class:`_Finder` first on ``sys.meta_path``. That finder acts on the name ``nodeweave`` alone:
the other finders find and load the extension module as they would without it, and once it is
loaded each submodule is entered in ``sys.modules`` as ``nodeweave.<name>`` and set as an
attribute of the module. The module object, its spec and its loader are the ones its own loader
made.

A submodule is the module ``_nodeweave.<name>`` under a second name (one object), whose code
runs on the first use of one of its attributes: ``import nodeweave`` stays as quick as before
(the reader imports NumPy, which nodeweave does not), and importing the submodules cannot run
into nodeweave half loaded. Where the .pth file is not run (an embedded interpreter, say),
``import _nodeweave.tntp`` still gives the reader, and installs the hook as well.
"""
import sys
from _thread import RLock

TYPE_CHECKING = False  # this runs at every start-up: no typing, no __future__
if TYPE_CHECKING:
    from typing import Any, Optional, Sequence

PARENT = "nodeweave"
SUBMODULES = ("tntp",)

_ModuleType = type(sys)  # types.ModuleType, without importing types at start-up
_lock = RLock()
_loading: "set[int]" = set()


class _LazyModule(_ModuleType):  # type: ignore[misc, valid-type]
    """A module whose code runs on the first get, set or delete of one of its attributes,
    after which it is a plain module (the same object). Other threads wait for that run."""

    def __getattribute__(self, name: str) -> "Any":
        _load(self)
        return _ModuleType.__getattribute__(self, name)

    def __setattr__(self, name: str, value: "Any") -> None:
        _load(self)
        _ModuleType.__setattr__(self, name, value)

    def __delattr__(self, name: str) -> None:
        _load(self)
        _ModuleType.__delattr__(self, name)


def _load(module: "Any") -> None:
    if type(module) is not _LazyModule:
        return
    with _lock:
        # A module being loaded reads its own attributes (its __dict__, to begin with).
        if type(module) is not _LazyModule or id(module) in _loading:
            return
        _loading.add(id(module))
        try:
            spec = _ModuleType.__getattribute__(module, "__spec__")
            spec.loader.exec_module(module)
            module.__class__ = _ModuleType  # type: ignore[assignment]
        finally:
            _loading.discard(id(module))


def _submodule(name: str) -> "Any":
    """``_nodeweave.<name>``: the module already imported, else one loaded on first use."""
    full_name = f"{__name__}.{name}"
    module = sys.modules.get(full_name)
    if module is None:
        spec = _find_spec(full_name, __path__)
        if spec is None or spec.loader is None:
            raise ImportError(f"no module named {full_name!r}", name=full_name)
        # What importlib.util.module_from_spec sets for a source file.
        module = _ModuleType(full_name)
        vars(module).update(__spec__=spec, __loader__=spec.loader, __package__=spec.parent,
                            __file__=spec.origin, __cached__=spec.cached)
        module.__class__ = _LazyModule
        sys.modules[full_name] = module
        setattr(sys.modules[__name__], name, module)
    return module


def _add_submodules(parent: "Any") -> None:
    for name in SUBMODULES:
        module = _submodule(name)
        sys.modules.setdefault(f"{parent.__name__}.{name}", module)
        if name not in vars(parent):
            setattr(parent, name, module)


class _Loader:
    """nodeweave's own loader, followed by :func:`_add_submodules`."""

    def __init__(self, loader: "Any"):
        self.loader = loader

    def __getattr__(self, name: str) -> "Any":
        return getattr(self.loader, name)

    def create_module(self, spec: "Any") -> "Any":
        return self.loader.create_module(spec)

    def exec_module(self, module: "Any") -> None:
        self.loader.exec_module(module)
        spec = getattr(module, "__spec__", None)
        if spec is not None and spec.loader is self:
            spec.loader = self.loader
        if getattr(module, "__loader__", None) is self:
            module.__loader__ = self.loader
        _add_submodules(module)


def _find_spec(fullname: str, path: "Optional[Sequence[str]]" = None, target: "Any" = None) -> "Any":
    """The ModuleSpec that the finders on ``sys.meta_path`` other than :class:`_Finder` give
    (no import of importlib.util, which would pull in contextlib and more)."""
    for finder in sys.meta_path:
        find_spec = getattr(finder, "find_spec", None)
        if finder is _Finder or find_spec is None:
            continue
        spec = find_spec(fullname, path, target)
        if spec is not None:
            return spec
    return None


class _Finder:
    """First on ``sys.meta_path``: for ``nodeweave`` only, the ModuleSpec that the other finders
    give, with its loader wrapped in :class:`_Loader`."""

    @staticmethod
    def find_spec(fullname: str, path: "Optional[Sequence[str]]" = None,
                  target: "Any" = None) -> "Any":
        if fullname != PARENT:
            return None
        spec = _find_spec(fullname, path, target)
        if spec is None:
            return None
        if spec.loader is not None and hasattr(spec.loader, "exec_module"):
            spec.loader = _Loader(spec.loader)
        return spec


def install() -> None:
    """Put the finder first on ``sys.meta_path`` (once); add the submodules to a nodeweave
    that is loaded already."""
    if _Finder not in sys.meta_path:
        sys.meta_path.insert(0, _Finder)
    parent = sys.modules.get(PARENT)
    if parent is not None:
        _add_submodules(parent)


install()
