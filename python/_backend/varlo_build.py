"""The package's build backend (PEP 517, PEP 660): varlo is pure Python, so a
wheel is its modules and a dist-info folder, written here with the standard
library alone. Nothing needs fetching or installing to build it, which is
what lets `pip install --no-index --no-build-isolation ./python` work in any
virtual environment. The metadata is the [project] table of pyproject.toml."""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11: pyproject.toml's build-system asks for tomli there
    import tomli as tomllib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "varlo"
TAG = "py3-none-any"


def _project():
    with open(os.path.join(SOURCE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _metadata():
    project = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"],
             "Summary: " + project["description"], "Requires-Python: " + project["requires-python"]]
    for requirement in project.get("dependencies", []):
        lines.append("Requires-Dist: " + requirement)
    for extra, requirements in sorted(project.get("optional-dependencies", {}).items()):
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s; extra == "%s"' % (r, extra) for r in requirements]
    return "\n".join(lines) + "\n"


def _dist_name():
    project = _project()
    return "%s-%s" % (project["name"].replace("-", "_"), project["version"])


def _modules():
    """(path in the wheel, path on disk) of the package's files."""
    files = []
    top = os.path.join(SOURCE, PACKAGE)
    for folder, subfolders, names in os.walk(top):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, SOURCE).replace(os.sep, "/"), path))
    return files


def _dist_info_files():
    wheel = "Wheel-Version: 1.0\nGenerator: varlo_build\nRoot-Is-Purelib: true\nTag: %s\n" % TAG
    return {"METADATA": _metadata(), "WHEEL": wheel, "top_level.txt": PACKAGE + "\n"}


def _write_wheel(wheel_directory, contents):
    """contents: (path in the wheel, bytes); adds the dist-info folder and its RECORD."""
    dist_info = _dist_name() + ".dist-info"
    contents = list(contents) + [("%s/%s" % (dist_info, name), text.encode())
                                 for name, text in _dist_info_files().items()]
    record = []
    wheel_name = "%s-%s.whl" % (_dist_name(), TAG)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in contents:
            wheel.writestr(name, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("%s,sha256=%s,%d" % (name, digest, len(data)))
        record.append("%s/RECORD,," % dist_info)
        wheel.writestr(dist_info + "/RECORD", "\n".join(record) + "\n")
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = _dist_name() + ".dist-info"
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, text in _dist_info_files().items():
        with open(os.path.join(metadata_directory, dist_info, name), "w") as f:
            f.write(text)
    return dist_info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    contents = []
    for name, path in _modules():
        with open(path, "rb") as f:
            contents.append((name, f.read()))
    return _write_wheel(wheel_directory, contents)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file: the environment imports the package from this source folder.
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (SOURCE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = _dist_name()
    files = [("pyproject.toml", os.path.join(SOURCE, "pyproject.toml")),
             ("_backend/varlo_build.py", os.path.abspath(__file__))] + _modules()
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for arcname, path in files:
            sdist.add(path, arcname="%s/%s" % (base, arcname), recursive=False)
        info = _metadata().encode()
        entry = tarfile.TarInfo("%s/PKG-INFO" % base)
        entry.size = len(info)
        sdist.addfile(entry, io.BytesIO(info))
    return name
