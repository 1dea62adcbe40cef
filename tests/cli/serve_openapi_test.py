#!/usr/bin/python3
"""tavrel-cli serve's answers against its own OpenAPI document, on 127.0.0.1
only: every route is asked for its answers, good and refused, and each
answer's status must be in the document for that route and its body must
match the schema given there (checked by Debian's python3-jsonschema).

Run as: serve_openapi_test.py CLI WORK
"""

import copy
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from serve_test import SKIPPED, Receiver, Serve, expect, generated_stream, write_set  # noqa: E402

try:
    import jsonschema
except ImportError:
    print("serve_openapi_test: python3-jsonschema is not installed (scripts/install-deps)")
    sys.exit(SKIPPED)


def json_schema(schema):
    """OpenAPI 3.0's "nullable" as JSON Schema writes it."""
    if isinstance(schema, list):
        return [json_schema(s) for s in schema]
    if not isinstance(schema, dict):
        return schema
    out = {k: json_schema(v) for k, v in schema.items() if k != "nullable"}
    if schema.get("nullable") and "type" in out:
        out["type"] = [out["type"], "null"]
    return out


class Document:
    def __init__(self, document):
        self.document = json_schema(copy.deepcopy(document))
        self.checked = set()

    def check(self, method, route, status, body):
        operation = self.document["paths"].get(route, {}).get(method.lower())
        expect(operation, f"{method} {route} is not in the document")
        answer = operation["responses"].get(str(status))
        expect(answer, f"{method} {route} answered {status}, which the document does not name")
        content = answer.get("content", {})
        schema = content.get("application/json", {}).get("schema")
        if not content:
            expect(body == "", f"{method} {route} {status}: a body the document has none for")
        elif schema is None:
            expect(isinstance(body, str), f"{method} {route} {status}: JSON, not {list(content)}")
        else:
            # A $ref is resolved against the whole document.
            wrapped = dict(schema, components=self.document["components"])
            try:
                jsonschema.validate(body, wrapped)
            except jsonschema.ValidationError as e:
                expect(False, f"{method} {route} {status}: {e.message}\nbody: {body}")
        self.checked.add((method.lower(), route))


def ask_all(serve, document, ts, work, ports):
    """(method, path, route, body) of every route's answers."""
    a, b, c = ports
    other = os.path.join(work, "other.brn")
    write_set(other, [("A", ts, a), ("D", ts, c)])
    missing = os.path.join(work, "missing.brn")
    requests = [
        ("GET", "/api/openapi.json", "/api/openapi.json", None),
        ("GET", "/api/version", "/api/version", None),
        ("GET", "/api/health", "/api/health", None),
        ("GET", "/metrics", "/metrics", None),
        ("GET", "/api/streams", "/api/streams", None),
        ("GET", "/api/streams/1", "/api/streams/{row}", None),
        ("GET", "/api/streams/x", "/api/streams/{row}", None),
        ("GET", "/api/streams/9", "/api/streams/{row}", None),
        ("POST", "/api/streams/2/stop", "/api/streams/{row}/stop", None),
        ("POST", "/api/streams/9/stop", "/api/streams/{row}/stop", None),
        ("POST", "/api/streams/2/start", "/api/streams/{row}/start", None),
        ("PUT", "/api/streams/1", "/api/streams/{row}", {"pacing": "pcr"}),
        ("PUT", "/api/streams/1", "/api/streams/{row}", {"port": 70000}),
        ("PUT", "/api/streams/1", "/api/streams/{row}", {"alias": "B"}),
        ("POST", "/api/streams", "/api/streams", {"alias": "C", "file": ts, "port": b}),
        ("POST", "/api/streams", "/api/streams", {"alias": "A", "file": ts, "port": c}),
        ("POST", "/api/streams", "/api/streams", {"alias": "E"}),
        ("POST", "/api/streams", "/api/streams",
         {"alias": "F", "file": ts, "port": "srt://:1?passphrase_file=/nowhere"}),
        ("DELETE", "/api/streams/3", "/api/streams/{row}", None),
        ("DELETE", "/api/streams/9", "/api/streams/{row}", None),
        ("PUT", "/api/set", "/api/set", {"path": other}),
        ("PUT", "/api/set", "/api/set", {"path": missing}),
        ("PUT", "/api/set", "/api/set", {"file": other}),
    ]
    for method, path, route, body in requests:
        status, answer, _ = serve.request(method, path, body)
        document.check(method, route, status, answer)


def main():
    cli, work = sys.argv[1], sys.argv[2]
    ts = generated_stream(cli, work)
    receiver = Receiver(3)
    set_file = os.path.join(work, "set.brn")
    write_set(set_file, [("A", ts, receiver.ports[0]), ("B", ts, receiver.ports[1])])
    serve = Serve(cli, work, set_file)
    try:
        status, body, _ = serve.request("GET", "/api/openapi.json")
        expect(status == 200, f"the document: {status}")
        document = Document(body)
        ask_all(serve, document, ts, work, receiver.ports)
        every = {(m, r) for r, ops in document.document["paths"].items() for m in ops
                 if m != "parameters"}
        expect(every <= document.checked, f"routes not asked: {sorted(every - document.checked)}")
        expect(serve.terminate() == 0, "serve did not end cleanly")
    finally:
        serve.kill()
        receiver.stop()
    print("serve_openapi_test: passed")


if __name__ == "__main__":
    main()
