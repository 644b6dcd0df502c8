"""The package as pip installs it into a virtual environment, offline, by
the commands of the README, and how it finds the library there."""
import ctypes.util
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

from varlo import api

PACKAGE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
README = os.path.join(PACKAGE_SOURCE, "..", "README.md")
PROBE = "import varlo, varlo.api; print(varlo.__file__); print(varlo.api.library_path()); " \
        "print(varlo.library_version().version)"


def _environment(**extra):
    # A user's environment: no settings of this machine's pip (its own index or
    # wheel folders), python3 is the Python that runs the tests.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VARLO_LIBRARY", "LD_LIBRARY_PATH") and not k.startswith("PIP_")}
    env["PIP_CONFIG_FILE"] = os.devnull
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    env.update(extra)
    return env


def readme_install_commands():
    """The README's offline install: the lines of its shell block that holds `--no-index`."""
    with open(README) as f:
        blocks = re.findall(r"^```sh\n(.*?)^```", f.read(), re.S | re.M)
    offline = [block for block in blocks if "--no-index" in block]
    assert len(offline) == 1, "the README shows the offline install in one sh block"
    return [line for line in offline[0].splitlines() if line.strip()]


def test_pip_installs_the_package_and_it_finds_the_library(tmp_path):
    # The README's commands as they stand, run where ./python is the package's
    # source: a plain virtual environment (no system site packages, so
    # nothing of the system's setuptools or wheel), no index asked.
    commands = readme_install_commands()
    venv_line = [shlex.split(line) for line in commands if re.match(r"python3 -m venv\b", line)]
    assert len(venv_line) == 1 and not [a for a in venv_line[0][3:] if a.startswith("-")], commands
    shutil.copytree(PACKAGE_SOURCE, tmp_path / "python",
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    install = subprocess.run(["bash", "-euc", "\n".join(commands)], cwd=str(tmp_path), capture_output=True,
                             text=True, env=_environment())
    assert install.returncode == 0, install.stdout + install.stderr
    venv = tmp_path / venv_line[0][3]
    with open(venv / "pyvenv.cfg") as f:
        assert "include-system-site-packages = false" in f.read()
    python = str(venv / "bin" / "python")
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
