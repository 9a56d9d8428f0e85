# The plugin takes over FLI/FLC in Pillow before any test opens a file: Pillow's own FLI
# reader must never see a flic.
import os
import pathlib

import pytest

import flicrun
import flicrun.pillow  # noqa: F401  (registers the plugin)


@pytest.fixture(scope="session")
def samples():
    folder = pathlib.Path(os.environ.get("FLICRUN_SAMPLES", ""))
    if not folder.is_dir():
        pytest.skip("no sample animations (FLICRUN_SAMPLES)")
    return folder


@pytest.fixture(scope="session")
def flicpack():
    path = os.environ.get("FLICPACK", "")
    if not os.access(path, os.X_OK):
        pytest.skip("no flicpack (FLICPACK)")
    return path


@pytest.fixture(scope="session")
def player():
    path = os.environ.get("FLICRUN_PLAYER", "")
    if not os.access(path, os.R_OK):
        pytest.skip("no player (FLICRUN_PLAYER)")
    return path
