"""example.py at the top of the checkout is the README's first example,
which "Start here" runs with ./run sandbox: the file and the block must not
drift apart (tests/bus/test_sandbox.py runs the file)."""

from support import readme


def test_example_py_is_the_readme_example():
    with open(readme.EXAMPLE, encoding="utf-8") as f:
        assert f.read() == readme.first_example()
