# nodeweave.tntp for type checkers: the reader is installed as _nodeweave.tntp (typed, with
# py.typed) and imported under this name too; see _nodeweave/__init__.py.
from _nodeweave.tntp import *
