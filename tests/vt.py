"""pyte, the VT100 emulator that the terminal tests watch the screen with.

Debian's python3-pyte installs it for the system's python3; when the
python3 that runs the tests is another interpreter, it is looked for there
too.  `pyte` is None when it cannot be imported: the tests then say so.
"""
import sys

try:
    import pyte
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pyte
    except ImportError:
        pyte = None
