#!/usr/bin/python3
"""A passphrase in a port cell, well formed or mistyped, never leaves the
cell: tavrel-cli play's status lines and refusals, show, and serve's answers,
metrics and log write it "***", while the set file keeps it as typed. And
serve reads passphrase files of its own user only.
On 127.0.0.1 only.

Run as: secret_cells_test.py CLI WORK
"""

import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from serve_test import Serve, expect, generated_stream, write_set  # noqa: E402

SECRET = "SuperSecret123"

# Cells each refused for a reason of its own, the secret somewhere in them.
MISTYPED = [
    f"srt:/127.0.0.1:27127?passphrase={SECRET}",
    f"srt://127.0.0.1:27127&passphrase={SECRET}",
    f"srt://127.0.0.1&passphrase={SECRET}:27127",
    f"srt://bad host&passphrase={SECRET}:27127",
    f"srt://127.0.0.1:27127?latency=x&PassPhrase={SECRET}",
    f"srt://127.0.0.1:27127?passphrase ={SECRET}&latency=200",
    f"srt://127.0.0.1:27127?passphrase={SECRET}&passphrase={SECRET}",
    f"127.0.0.1&passphrase={SECRET}:5000",
    f"udp://127.0.0.1:70000?passphrase={SECRET}",
    f"rtp://300.1.1.1:5000?passphrase={SECRET}",
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def no_secret(where, text):
    expect(SECRET not in text, f"{where} shows the passphrase:\n{text}")


def run(cli, work, *args):
    done = subprocess.run([cli, *args], cwd=work, capture_output=True, text=True, timeout=60)
    return done.stdout + done.stderr


def play_and_show(cli, work, ts):
    """Each mistyped cell refused by play and listed by show; a good listener
    cell in play's status lines, as text and as JSON."""
    for n, cell in enumerate(MISTYPED):
        set_file = os.path.join(work, f"mistyped{n}.brn")
        write_set(set_file, [("A", ts, cell)])
        with open(set_file) as f:
            expect(cell in f.read(), f"the set file lost {cell}")
        said = run(cli, work, "play", set_file, "--seconds", "1")
        expect(said.strip(), f"play said nothing of {cell}")
        no_secret(f"play of {cell}", said)
        no_secret(f"show of {cell}", run(cli, work, "show", set_file))
        no_secret(f"show --json of {cell}", run(cli, work, "show", set_file, "--json"))
    good = os.path.join(work, "good.brn")
    write_set(good, [("A", ts, f"srt://:{free_port()}?latency=200&passphrase={SECRET}")])
    for output in ([], ["--json"]):
        said = run(cli, work, "play", good, "--seconds", "2.5", *output)
        expect("passphrase=***" in said, f"play {output} showed no masked cell:\n{said}")
        no_secret(f"play {output}", said)


def serve_paths(cli, work, ts):
    """Rows added and changed through the API with each mistyped cell, a set
    that holds them, and a good cell playing in the list and the metrics."""
    set_file = os.path.join(work, "serve.brn")
    write_set(set_file, [("A", ts, free_port())])
    serve = Serve(cli, work, set_file)
    try:
        for cell in MISTYPED:
            for method, path, body in (("POST", "/api/streams", {"alias": "B", "file": ts,
                                                                  "port": cell}),
                                       ("PUT", "/api/streams/1", {"port": cell})):
                status, answer, _ = serve.request(method, path, body)
                expect(status == 400, f"{method} {path} with {cell}: {status} {answer}")
                no_secret(f"{method} {path} with {cell}", str(answer))
        mistyped = os.path.join(work, "serve-mistyped.brn")
        write_set(mistyped, [(f"M{n}", ts, cell) for n, cell in enumerate(MISTYPED)])
        status, answer, _ = serve.request("PUT", "/api/set", {"path": mistyped})
        no_secret("PUT /api/set", f"{status} {answer}")
        passphrase_files(cli, work, ts, serve)
        good = f"srt://:{free_port()}?passphrase={SECRET}&latency=200"
        status, answer, _ = serve.request("POST", "/api/streams",
                                          {"alias": "S", "file": ts, "port": good})
        expect(status == 201, f"POST of a good SRT cell: {status} {answer}")
        for path in ("/api/streams", "/api/streams/2", "/metrics"):
            status, answer, _ = serve.request("GET", path)
            expect(status == 200, f"GET {path}: {status}")
            no_secret(f"GET {path}", str(answer))
        expect(serve.terminate() == 0, "serve did not end cleanly")
        serve.wait_line(r"^Stopped\.$", 10)
        while not serve.lines.empty():
            serve.output.append(serve.lines.get())
        no_secret("serve's log", "\n".join(serve.output))
    finally:
        serve.kill()


def passphrase_files(cli, work, ts, serve):
    """serve reads only its own user's passphrase files and tells a client no
    more than that a file cannot be used; play tells its user why."""
    missing = os.path.join(work, "missing.key")
    foreign = os.path.join(work, "foreign.key")
    with open(foreign, "w") as f:
        f.write(SECRET + "\n")
    os.chmod(foreign, 0o600)
    paths = [missing]
    if os.geteuid() == 0:
        os.chown(foreign, 65534, 65534)
        paths.append(foreign)
    for path in paths:
        cell = f"srt://:{free_port()}?passphrase_file={path}"
        status, answer, _ = serve.request("POST", "/api/streams",
                                          {"alias": "F", "file": ts, "port": cell})
        expect(status == 422 and f"'{path}' cannot be used as a passphrase file" in str(answer),
               f"serve with {path}: {status} {answer}")
    set_file = os.path.join(work, "missing-key.brn")
    write_set(set_file, [("F", ts, f"srt://:{free_port()}?passphrase_file={missing}")])
    said = run(cli, work, "play", set_file, "--seconds", "1")
    expect("does not exist" in said, f"play with a missing passphrase file said: {said}")


def main():
    cli, work = sys.argv[1], sys.argv[2]
    ts = generated_stream(cli, work)
    play_and_show(cli, work, ts)
    serve_paths(cli, work, ts)
    print("secret_cells_test: passed")


if __name__ == "__main__":
    main()
