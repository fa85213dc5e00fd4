"""Endpoint registry of the fake services.

Each module in this package registers its handlers with @route; load_all() imports every module,
so adding an endpoint means adding a file (or a function to an existing one) and nothing else.

A handler takes a Call (see service.py) and returns a Reply, or any JSON value for a 200 reply.
"""

import importlib
import pkgutil

_exact = {}     # (method, path) -> handler
_prefixes = []  # (method, prefix, handler), longest prefix first


def route(method, path, *, prefix=False):
    """Registers a handler for `method` on `path` (or every path under it when prefix is true).
    A GET handler also answers HEAD, without the body."""
    def register(handler):
        if prefix:
            _prefixes.append((method, path, handler))
            _prefixes.sort(key=lambda entry: -len(entry[1]))
        else:
            _exact[(method, path)] = handler
        return handler
    return register


def find(method, path):
    """Returns (handler, known_path): the handler, or None and whether another method has one."""
    lookup = "GET" if method == "HEAD" else method
    handler = _exact.get((lookup, path))
    if handler:
        return handler, True
    for entry_method, entry_prefix, entry_handler in _prefixes:
        if path.startswith(entry_prefix) and entry_method == lookup:
            return entry_handler, True
    known = any(p == path for (_, p) in _exact) or any(path.startswith(p) for (_, p, _) in _prefixes)
    return None, known


def load_all():
    for module in pkgutil.iter_modules(__path__):
        importlib.import_module(f"{__name__}.{module.name}")
