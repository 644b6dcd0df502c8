"""The package as pip installs it into a virtual environment, offline, and
how it finds the library there."""
import ctypes.util
import os
import shutil
import subprocess
import sys

import pytest

from varlo import api

PACKAGE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PROBE = "import varlo, varlo.api; print(varlo.__file__); print(varlo.api.library_path()); " \
        "print(varlo.library_version().version)"


def _environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VARLO_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def test_pip_installs_the_package_and_it_finds_the_library(tmp_path):
    # setuptools comes from the system (Debian's python3-setuptools): no index is asked.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_SOURCE, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build",
                                                                          "*.egg-info", "_install_paths.py"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    pip = subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation",
                          "--disable-pip-version-check", str(source)], capture_output=True, text=True,
                         env=_environment())
    assert pip.returncode == 0, pip.stdout + pip.stderr
    library = api.library_path()
    folder = os.path.dirname(library)

    # Through the loader's path.
    run = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, cwd=str(tmp_path),
                         env=_environment(LD_LIBRARY_PATH=folder))
    assert run.returncode == 0, run.stderr
    package_file, found, version = run.stdout.split("\n")[:3]
    assert package_file.startswith(str(venv)) and os.path.realpath(found) == library and version == "1.0.0.3"

    # Named by VARLO_LIBRARY, the loader's path notwithstanding.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(library, elsewhere / api.LIBRARY_FILE)
    run = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, cwd=str(tmp_path),
                         env=_environment(LD_LIBRARY_PATH=folder, VARLO_LIBRARY=str(elsewhere / api.LIBRARY_FILE)))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[1] == os.path.realpath(str(elsewhere / api.LIBRARY_FILE))

    # A copy in the package's own folder comes after the loader's path...
    installed = os.path.dirname(package_file)
    copy = os.path.join(installed, api.LIBRARY_FILE)
    shutil.copy(library, copy)
    run = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, cwd=str(tmp_path),
                         env=_environment(LD_LIBRARY_PATH=folder))
    assert run.returncode == 0, run.stderr
    assert os.path.realpath(run.stdout.split("\n")[1]) == library

    if ctypes.util.find_library("VarloH6W2DllWinXP"):
        pytest.skip("a library is installed on the system: the package's own folder is not reached")
    # ... and is taken when the loader finds none.
    run = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, cwd=str(tmp_path),
                         env=_environment())
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[1] == os.path.realpath(copy)
    # Nowhere: the failure names VARLO_LIBRARY.
    os.unlink(copy)
    run = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, cwd=str(tmp_path),
                         env=_environment())
    assert run.returncode != 0 and "VARLO_LIBRARY" in run.stderr
