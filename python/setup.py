"""Builds the alphak package: the compiled module by the project's CMake, then the package.

Needs only Debian's packages (python3-dev, python3-pybind11, python3-setuptools, python3-wheel,
cmake, g++ and the libraries the tool links); install with
    python3 -m pip install --no-build-isolation ./python
"""

import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(alphak VERSION ([0-9.]+)", f.read()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with ALPHAK_PYTHON for the python3 that runs the build and builds
    the module's target into the package. ALPHAK_PYTHON_BUILD names a build directory to keep
    between installs; ALPHAK_JOBS the parallel jobs."""

    def build_extension(self, ext):
        out = os.path.abspath(os.path.dirname(self.get_ext_fullpath(ext.name)))
        build = os.environ.get("ALPHAK_PYTHON_BUILD") or os.path.join(
            os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("ALPHAK_JOBS") or str(min(os.cpu_count() or 2, 8))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DALPHAK_TESTS=OFF", "-DALPHAK_PYTHON=ON",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out}"])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "_alphak"])


setup(
    name="alphak",
    version=version(),
    description="(alpha, k)-anonymisation of pandas DataFrames with the alphak engine",
    packages=["alphak"],
    ext_modules=[CMakeExtension("alphak._alphak")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    zip_safe=False,
)
