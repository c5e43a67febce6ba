"""python/site_dir.py PREFIX - where this Python finds a module installed under PREFIX.

The user site for the user base (--prefix ~/.local); else the nearest of this
Python's site directories under PREFIX (Debian's /usr/local/lib/python3.X/
dist-packages for /usr/local); else PREFIX/lib/python3.X/site-packages, which
PYTHONPATH must then name. Run by `cmake --install` for the firmdyn module;
a second line says "found" when this Python looks in that folder without a
PYTHONPATH, "pythonpath" when it needs one.
"""

import os
import site
import sys

prefix = os.path.realpath(os.path.expanduser(sys.argv[1]))
if prefix == os.path.realpath(site.getuserbase()):
    folder = site.getusersitepackages()
else:
    # The nearest below PREFIX: /usr/lib/python3/dist-packages for /usr, not /usr/local/...
    under = sorted((os.path.relpath(os.path.realpath(d), prefix).count(os.sep), d)
                   for d in site.getsitepackages()
                   if os.path.realpath(d).startswith(prefix + os.sep))
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    folder = under[0][1] if under else os.path.join(prefix, "lib", version, "site-packages")
searched = site.getsitepackages() + ([site.getusersitepackages()] if site.ENABLE_USER_SITE else [])
found = os.path.realpath(folder) in {os.path.realpath(d) for d in searched}
print(folder)
print("found" if found else "pythonpath")
