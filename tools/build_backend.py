"""The build backend: scikit-build-core's, made to reuse its build folder across pip's
isolated build environments.

pip runs every ``pip install .`` in a new temporary environment holding scikit-build-core and
pybind11, and two things then made the build folder (``build-dir`` in pyproject.toml) compile
every file again, even when no source had changed:

- scikit-build-core records in ``.skbuild-info.json`` where it ran from; finding another folder
  (a new environment), it deletes the CMake cache and ``CMakeFiles/``, and with it every object
  file;
- pybind11's headers sit in that environment, so their path in each compile command changes.

A third applies where no CMake is on PATH: scikit-build-core then has pip install the cmake
package into that environment, and CMake writes its own path into the rule that archives the
core library, so the module (linked with LTO, a minute of code generation) was linked again.

So before a wheel is built, pybind11's CMake files and headers are copied into
``build/pybind11-<version>/`` (once per version; their times are kept, so Ninja sees old
headers) and CMake is pointed there with ``pybind11_DIR``; CMake from the cmake package is
copied likewise into ``build/cmake-<version>/`` (its program and modules) and found there on
PATH instead; and a record left by the same scikit-build-core version for the same source
folder is removed, so that the folder is kept. CMake then configures again with the new
environment's paths, and Ninja rebuilds what changed: nothing, for an unchanged tree. The CMake
cache keeps no other path into the old environment that a build command uses (ninja is passed
again on every build; Python comes from the installing interpreter).

A build with another scikit-build-core version, or of a source folder moved elsewhere, starts
afresh as before; so does one whose build folder is not ``build/<name>/`` (a build-dir set
elsewhere leaves the records alone).
"""
import json
import os
import shutil
import sys
from pathlib import Path

import scikit_build_core
from scikit_build_core import build as _backend

SOURCE = Path.cwd().resolve()  # frontends run the hooks in the source folder
BUILD = SOURCE / "build"


def __getattr__(name):
    # Every other hook (and whether it exists) is scikit-build-core's.
    return getattr(_backend, name)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = _reuse_build_folder(config_settings)
    return _backend.build_wheel(wheel_directory, settings, metadata_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    settings = _reuse_build_folder(config_settings)
    return _backend.build_editable(wheel_directory, settings, metadata_directory)


def _reuse_build_folder(config_settings):
    settings = dict(config_settings or {})
    try:
        settings.setdefault("cmake.define.pybind11_DIR", str(_pybind11_copy()))
        _use_cmake_copy()
        _keep_build_folders()
    except OSError as error:  # a read-only source folder, say: then build as before
        print(f"nodeweave build: build folder not reused ({error})")
    return settings


def _pybind11_copy():
    """``pybind11_DIR`` of a copy of the environment's pybind11 in the build folder."""
    import pybind11

    package = Path(pybind11.__file__).resolve().parent
    target = _copy_once(f"pybind11-{pybind11.__version__}",
                        {part: package / part for part in ("include", "share")})
    return target / "share" / "cmake" / "pybind11"


def _use_cmake_copy():
    """With the cmake package in the environment, run a copy of its CMake from the build folder."""
    try:
        import cmake
    except ImportError:
        return  # scikit-build-core takes CMake from PATH
    data = Path(cmake.CMAKE_BIN_DIR).resolve().parent
    parts = {"bin/cmake": data / "bin" / "cmake"}  # finds its modules in ../share/cmake-<x.y>
    parts.update({f"share/{d.name}": d for d in data.glob("share/cmake-*")})
    target = _copy_once(f"cmake-{cmake.__version__}", parts)
    os.environ["PATH"] = os.pathsep.join([str(target / "bin"), os.environ.get("PATH", "")])
    sys.modules["cmake"] = None  # scikit-build-core looks for the package first, then on PATH


def _copy_once(name, parts):
    """``build/<name>``, made (once) of the files or folders ``parts`` maps relative paths to.
    Times are kept; files are linked where the file system allows."""
    target = BUILD / name
    if target.is_dir():
        return target
    partial = BUILD / f"{name}.partial-{os.getpid()}"
    shutil.rmtree(partial, ignore_errors=True)
    for relative, source in parts.items():
        destination = partial / relative
        if source.is_dir():
            shutil.copytree(source, destination, copy_function=_link_or_copy)
        else:
            destination.parent.mkdir(parents=True, exist_ok=True)
            _link_or_copy(source, destination)
    try:
        partial.rename(target)
    except OSError:  # made meanwhile by another build
        shutil.rmtree(partial, ignore_errors=True)
    return target


def _link_or_copy(source, destination):
    try:
        os.link(source, destination)
    except OSError:
        shutil.copy2(source, destination)
    return destination


def _keep_build_folders():
    here = str(Path(scikit_build_core.__file__).resolve().parent)
    for record in BUILD.glob("*/.skbuild-info.json"):
        try:
            info = json.loads(record.read_text(encoding="utf-8"))
        except ValueError:
            continue  # scikit-build-core clears a folder with an unreadable record
        if (isinstance(info, dict)
                and info.get("skbuild_version") == scikit_build_core.__version__
                and info.get("source_dir") == str(SOURCE)
                and info.get("skbuild_path") != here):
            record.unlink()
