"""The Python face of the embedded stage: stages by cache id, prims, typed values, export."""
import math
import re

import pytest

import embedded_stage as es


@pytest.fixture
def stage():
    stage_id = es.create_stage()
    yield stage_id
    if stage_id in es.stage_ids():
        es.erase_stage(stage_id)


# (type name, value written, value read back)
ROUND_TRIPS = [
    ("bool", True, True),
    ("uchar", 255, 255),
    ("int", -7, -7),
    ("uint", 4_000_000_000, 4_000_000_000),
    ("int64", -(2**40), -(2**40)),
    ("uint64", 2**63, 2**63),
    ("half", 1.5, 1.5),
    ("float", 0.25, 0.25),
    ("double", 1e300, 1e300),
    ("timecode", 12.5, 12.5),
    ("string", 'a "quoted"\ntext', 'a "quoted"\ntext'),
    ("token", "inherited", "inherited"),
    ("asset", "./assets/truck.usd", "./assets/truck.usd"),
    ("int2", (1, 2), (1, 2)),
    ("half3", (0.5, 1, 2), (0.5, 1.0, 2.0)),
    ("float4", [1, 2, 3, 4], (1.0, 2.0, 3.0, 4.0)),
    ("double3", (1.5, 2, 3), (1.5, 2.0, 3.0)),
    ("color3f", (1, 0.5, 0), (1.0, 0.5, 0.0)),
    ("color3d", (1, 0.5, 0), (1.0, 0.5, 0.0)),
    ("color3h", (1, 0.5, 0), (1.0, 0.5, 0.0)),
    ("matrix2d", ((1, 2), (3, 4)), ((1.0, 2.0), (3.0, 4.0))),
    ("matrix3d", ((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))),
    ("quatd", (1, 0, 0, 0), (1.0, 0.0, 0.0, 0.0)),
    ("quath", (0.5, 0.5, 0.5, 0.5), (0.5, 0.5, 0.5, 0.5)),
    ("float[]", [1, 2.5], [1.0, 2.5]),
    ("token[]", ["xformOp:translate"], ["xformOp:translate"]),
]


@pytest.mark.parametrize("type_name,value,expected", ROUND_TRIPS)
def test_values_round_trip_through_the_stage_and_the_runtime_layer(stage, type_name, value, expected):
    es.define_prim(stage, "/World")
    es.set_attribute(stage, "/World", "v", type_name, value)
    assert es.get_attribute(stage, "/World", "v") == expected
    if type_name.endswith("[]"):
        assert es.get_runtime_attribute(stage, "/World", "v") is None  # arrays are not stored
    else:
        assert es.get_runtime_attribute(stage, "/World", "v") == expected


# (type name, value) pairs that do not fit their type
BAD_VALUES = [
    ("uchar", 300, "does not fit uchar"),
    ("uchar", -1, "does not fit uchar"),
    ("int", 2**31, "does not fit int"),
    ("int", 1.5, "not an integer"),
    ("bool", 1, "not a bool"),
    ("float", "1", "not a number"),
    ("float3", (1, 2), "needs 3"),
    ("matrix2d", ((1, 2), (3,)), "needs 2"),
    ("string", 5, "not a str"),
    ("float4x", 1, "unknown value type 'float4x'"),
]


@pytest.mark.parametrize("type_name,value,message", BAD_VALUES)
def test_values_that_do_not_fit_raise(stage, type_name, value, message):
    es.define_prim(stage, "/World")
    with pytest.raises(ValueError, match=re.escape(message)):
        es.set_attribute(stage, "/World", "v", type_name, value)
    assert es.get_attribute(stage, "/World", "v") is None


def test_bad_ids_and_paths_raise(stage):
    missing = max(es.stage_ids()) + 1000
    with pytest.raises(ValueError, match=f"no stage with id {missing}"):
        es.prim_paths(missing)
    with pytest.raises(ValueError, match=f"no stage with id {missing}"):
        es.erase_stage(missing)
    with pytest.raises(ValueError, match="'World' is not an absolute prim path"):
        es.define_prim(stage, "World")
    with pytest.raises(ValueError, match="'/World/12' is not an absolute prim path"):
        es.define_prim(stage, "/World/12")
    with pytest.raises(ValueError, match="no prim at '/Missing'"):
        es.get_attribute(stage, "/Missing", "x")
    es.define_prim(stage, "/World")
    es.set_attribute(stage, "/World", "qv:state", "int", 0)
    with pytest.raises(ValueError, match="has type 'int', not 'double'"):
        es.set_attribute(stage, "/World", "qv:state", "double", 0.0)
    assert es.get_attribute(stage, "/World", "qv:missing") is None


def test_stages_have_distinct_ids_and_inactive_prims_are_listed(stage):
    other = es.create_stage()
    try:
        assert other != stage
        assert {stage, other} <= set(es.stage_ids())
        es.define_prim(stage, "/World/QV_Session/prim0", "Xform")
        es.set_active(stage, "/World/QV_Session/prim0", False)
        assert es.prim_paths(stage) == ["/World", "/World/QV_Session", "/World/QV_Session/prim0"]
        assert es.prim_paths(other) == []
        assert es.is_active(stage, "/World/QV_Session/prim0") is False
        assert es.is_active(stage, "/World") is True
    finally:
        es.erase_stage(other)
    assert other not in es.stage_ids()


def test_variants_and_references(stage):
    es.define_prim(stage, "/World/Door")
    es.add_variant_set(stage, "/World/Door", "state", ["open", "closed"])
    assert es.variant_selection(stage, "/World/Door", "state") == ""
    es.set_variant_selection(stage, "/World/Door", "state", "open")
    assert es.variant_selection(stage, "/World/Door", "state") == "open"
    assert es.references(stage, "/World/Door") == []
    with pytest.raises(ValueError, match="'1st' is not a variant name"):
        es.add_variant_set(stage, "/World/Door", "state", ["1st"])


def test_runtime_world_matrix_is_none_until_written(stage):
    matrix = ((2, 0, 0, 0), (0, 2, 0, 0), (0, 0, 2, 0), (10, 20, 30, 1))
    es.define_prim(stage, "/World/Truck")
    assert es.world_matrix(stage, "/World/Truck") is None
    # The runtime stage holds the attributes a prim had when it was brought in: one authored on
    # the USD stage later is not seen there.
    es.set_attribute(stage, "/World/Truck", "omni:fabric:worldMatrix", "matrix4d", matrix)
    assert es.world_matrix(stage, "/World/Truck") is None
    es.define_prim(stage, "/World/Car")
    es.set_attribute(stage, "/World/Car", "omni:fabric:worldMatrix", "matrix4d", matrix)
    assert es.world_matrix(stage, "/World/Car") == [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1]


def test_export_is_valid_usda(stage):
    es.define_prim(stage, "/World", "Xform")
    es.define_prim(stage, "/World/QV_Session", "Xform")
    es.set_attribute(stage, "/World", "qv:speed", "float", 2.5)
    es.set_attribute(stage, "/World", "note", "string", 'say "hi"\n')
    es.set_attribute(stage, "/World", "nan", "double", math.nan)
    es.add_variant_set(stage, "/World", "look", ["red"])
    es.set_variant_selection(stage, "/World", "look", "red")
    text = es.export_usda(stage)
    print(text)  # for a person to read

    assert text.startswith("#usda 1.0\n")
    assert 'def Xform "World" (' in text
    assert '    def Xform "QV_Session"\n    {\n    }\n' in text
    assert "custom float qv:speed = 2.5\n" in text
    # Text with a line break goes in triple quotes, single ones as it holds a double quote.
    assert "custom string note = '''say \"hi\"\n'''\n" in text
    assert "custom double nan = nan\n" in text
    assert 'string look = "red"' in text
    # Balanced braces, brackets and parentheses outside quoted strings.
    unquoted = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    for opening, closing in ("{}", "()", "[]"):
        assert unquoted.count(opening) == unquoted.count(closing), opening
    assert unquoted.count('"') % 2 == 0
