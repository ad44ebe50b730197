"""The reference simulator as a Python package: `simulator.simtools` starts it from tests, the demo
and the benchmarks; `simulator.sim_model` and `simulator.replay` are its models. The build's
Python folder (build/lib, the one PYTHONPATH names for the bindings) links to this folder;
`simulator.py` also runs as a script on its own."""
