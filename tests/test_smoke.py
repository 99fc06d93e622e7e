import importlib


def test_extension_imports_under_its_package_name():
    mod = importlib.import_module("quorvik.libquorvik")
    assert mod.__name__ == "quorvik.libquorvik"
    assert mod.__file__.endswith(".so")
