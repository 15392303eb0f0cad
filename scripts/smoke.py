"""scripts/desktop-smoke.py as `import smoke` for the window-shots scripts beside it: a name with a
dash cannot be imported. The module is desktop-smoke.py's own, so what a script sets on it (its
LIBRARY_IMAGES, its seed) is what its functions see."""
import importlib.util
import os
import sys

_spec = importlib.util.spec_from_file_location(__name__, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'desktop-smoke.py'))
_module = importlib.util.module_from_spec(_spec)
sys.modules[__name__] = _module
_spec.loader.exec_module(_module)
