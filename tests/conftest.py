"""Test depth: TAVLO_TEST_PROFILE=thorough (the sanitizer run sets it) runs
many more property examples and interpreter-exit runs than the default."""

import os

import pytest
from hypothesis import HealthCheck, settings

PROFILE = os.environ.get("TAVLO_TEST_PROFILE", "default")

_common = dict(deadline=None, database=None,
               suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.register_profile("default", max_examples=40, **_common)
settings.register_profile("thorough", max_examples=400, **_common)
settings.load_profile(PROFILE)


@pytest.fixture(scope="session")
def thorough():
    return PROFILE == "thorough"
