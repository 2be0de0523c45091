"""The package's ctypes records lay out as the C headers do (every field's offset and size, and
every record's size, as the compiler of the desktop helper sees the headers)."""
from __future__ import annotations

import ctypes

import pytest

from veruz import _motion_c, _native

RECORDS = {
    "VImageEx": _native.VImageEx, "VImage": _native.VImage, "VRect": _native.VRect,
    "VzdDewarpPlan": _native.VzdDewarpPlan, "VzdMeshError": _native.VzdMeshError,
    "VzLens": _motion_c.VzLens, "VzMotionConfig": _motion_c.VzMotionConfig,
    "VzGyroSample": _motion_c.VzGyroSample, "VzAccelSample": _motion_c.VzAccelSample,
    "VzFrameResult": _motion_c.VzFrameResult, "VzMeshError": _motion_c.VzMeshError,
}


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_record_matches_its_header(name):
    lib = _native.load("desktop")
    record = RECORDS[name]
    size = ctypes.c_int32()

    def layout(field: str):
        offset = lib.VzdRecordLayout(name.encode(), field.encode(), ctypes.byref(size))
        return offset, size.value

    assert layout("") == (0, ctypes.sizeof(record))
    for field, *_ in record._fields_:
        mirror = getattr(record, field)
        assert layout(field) == (mirror.offset, mirror.size), field
