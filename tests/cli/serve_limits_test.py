#!/usr/bin/python3
"""tavrel-cli serve's control API against what a client may send, on
loopback only (clients from 127.0.0.1 to 127.0.0.10): requests over each
limit are refused at once and the connection closes, the memory of serve
stays bounded meanwhile and with 256 idle connections, slow and surplus
clients hold up no one else, a request must arrive within 10 s (the first
within 10 s of the opening), an idle connection closes after 30 s or when a
new one needs its place, one address has 32 connections at most, and
SIGTERM ends serve whatever the clients do.

Run as: serve_limits_test.py CLI WORK
"""

import os
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from serve_test import Receiver, Serve, expect, fail, generated_stream, write_set  # noqa: E402

MIB = 1 << 20
BIG = 64 * MIB
# How far serve's resident memory may grow over the whole run: far above
# what the limits let through (under 1 MiB a connection), far below what
# one unbounded request of BIG bytes makes of it.
GROWTH_LIMIT = 32 * MIB


def shadow_factor(cli):
    """ThreadSanitizer keeps shadow memory of several times what it watches,
    so a build with it gets that much more room; the 900 KiB a connection
    once took still breaks the bound there."""
    linked = subprocess.run(["ldd", cli], capture_output=True, text=True).stdout
    return 5 if "libtsan" in linked else 1


def resident(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def connect(port, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.setblocking(False)
    return s


def head(method, target, *headers):
    return (f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            "".join(h + "\r\n" for h in headers) + "\r\n").encode()


def answer_of(data):
    """The status of the answer in `data`, or None."""
    if not data.startswith(b"HTTP/1.1 ") or b"\r\n" not in data:
        return None
    return int(data[9:12])


def stream(port, start, filler, total, seconds=30):
    """Sends `start`, then `filler` over and over up to `total` bytes, while
    reading; stops sending once an answer came or the connection broke.
    Returns (status or None, closed: the server ended the connection)."""
    s = connect(port)
    pending, sent, data = start, 0, b""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            writable = [s] if (pending or sent < total) and answer_of(data) is None else []
            readable, ready, _ = select.select([s], writable, [], 0.5)
            if readable:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    return answer_of(data), True
                if not chunk:
                    return answer_of(data), True
                data += chunk
            if ready:
                if not pending:
                    pending = filler[:total - sent]
                try:
                    n = s.send(pending)
                except (BrokenPipeError, ConnectionResetError):
                    writable = []
                    continue
                pending, sent = pending[n:], sent + n
        return answer_of(data), False
    finally:
        s.close()


def limits(serve):
    """Each limit with what it is answered; the connection closes after."""
    port = serve.port
    chunked_body = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
    cases = [
        ("request line of 9 KiB", b"GET /" + b"a" * 9 * 1024 + b" HTTP/1.1\r\n\r\n", b"", 0, 414),
        ("endless request line", b"GET /", b"a" * 65536, BIG, 414),
        ("header of 9 KiB", head("GET", "/api/streams", "X-Big: " + "b" * 9 * 1024), b"", 0, 431),
        ("endless header", head("GET", "/api/streams")[:-2] + b"X-Big: ", b"b" * 65536, BIG, 431),
        ("101 headers", head("GET", "/api/streams", *[f"X-{i}: {i}" for i in range(101)]), b"",
         0, 431),
        ("a million headers", head("GET", "/api/streams")[:-2], b"X-a: b\r\n" * 8192, BIG, 431),
        ("64 MiB with a length", head("PUT", "/api/set", f"Content-Length: {BIG}"), b"x" * 65536,
         BIG, 413),
        ("64 MiB chunked", head("PUT", "/api/set", "Transfer-Encoding: chunked"), chunked_body,
         BIG, 413),
        ("a length over 64 KiB", head("PUT", "/api/set", "Content-Length: 65537"), b"", 0, 413),
        ("a gzip body", head("PUT", "/api/set", "Content-Encoding: gzip", "Content-Length: 20"),
         b"\x1f\x8b" + b"\0" * 18, 20, 415),
        ("a deflate transfer", head("PUT", "/api/set", "Transfer-Encoding: deflate, chunked"),
         b"", 0, 415),
        # No length: no body. The bytes after it are no request, and not read.
        ("64 MiB without a length", head("PUT", "/api/set"), b"{" * 65536, BIG, 400),
    ]
    before = resident(serve.process.pid)
    for name, start, filler, total, status in cases:
        got, closed = stream(port, start, filler, total)
        expect(got == status, f"{name}: answered {got}, not {status}")
        expect(closed, f"{name}: the connection stayed open")
        grown = resident(serve.process.pid) - before
        expect(grown < GROWTH_LIMIT, f"{name}: serve grew by {grown >> 20} MiB")
    grown = resident(serve.process.pid) - before
    print(f"serve_limits_test: the limits held; serve grew by {grown >> 10} KiB")


def ask(port, method, path, extra=(), seconds=10):
    """One request on a connection of its own: (status, headers text, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        s.sendall(head(method, path, *extra))
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        top, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in top.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return answer_of(data), top.decode(), body.decode()


def small_answers(serve):
    """A POST without a body, another method on a known path, a bad row."""
    status, _, body = ask(serve.port, "POST", "/api/streams/2/stop")
    expect(status == 200 and '"state":"stopped"' in body, f"body-less POST: {status} {body}")
    status, _, body = ask(serve.port, "POST", "/api/streams/2/start")
    expect(status == 200 and '"state":"playing"' in body, f"body-less POST: {status} {body}")
    status, top, _ = ask(serve.port, "PATCH", "/api/streams/1")
    expect(status == 405 and "Allow: GET, PUT, DELETE" in top, f"PATCH: {status} {top}")
    for row in ("abc", "0", "-1"):
        status, _, body = ask(serve.port, "GET", f"/api/streams/{row}")
        expect(status == 400 and "not a row number" in body, f"row {row}: {status} {body}")


# Never complete at a byte a round: the 10 s limit ends them first.
SLOW_REQUEST = head("GET", "/api/streams", "X-Slow: " + "s" * 200)


def tricklers(port, count):
    """`count` connections that will send a request a byte at a time, 32 an
    address from 127.0.0.2 up."""
    return [[connect(port, f"127.0.0.{2 + i // 32}"), 0] for i in range(count)]


def trickle(slow):
    """One more byte on each connection still open; the closed ones are dropped."""
    still = []
    for entry in slow:
        s, at = entry
        try:
            readable, _, _ = select.select([s], [], [], 0)
            if readable and not s.recv(4096):
                raise ConnectionResetError
            s.send(SLOW_REQUEST[at:at + 1])
            entry[1] = at + 1
            still.append(entry)
        except OSError:
            s.close()
    return still


def slow_clients(serve):
    """64 trickling connections, from two addresses: a GET beside them
    answers, and they are closed once their requests take longer than 10 s;
    so is one that never sends a byte, counted from its opening."""
    slow = tricklers(serve.port, 64)
    silent = connect(serve.port, "127.0.0.10")
    started = time.monotonic()
    for _ in range(4):
        slow = trickle(slow)
        status, _, body = ask(serve.port, "GET", "/api/streams")
        expect(status == 200 and '"streams"' in body, f"GET beside slow clients: {status}")
        time.sleep(0.5)
    while slow and time.monotonic() - started < 25:
        slow = trickle(slow)
        time.sleep(0.5)
    expect(not slow, f"{len(slow)} slow clients still open after 25 s")
    # Within the 30 s an idle connection has, which would be the time otherwise.
    expect(closed_by_server(silent, max(0.0, started + 20 - time.monotonic())),
           "a connection that sent nothing stayed open 20 s")
    silent.close()


def kept_alive(port, source="127.0.0.1"):
    """A connection left idle after one answered request, and when."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.sendall(head("GET", "/api/health"))
    data = b""
    while b'"status"' not in data:
        chunk = s.recv(65536)
        expect(chunk, "the first request on a kept-alive connection was not answered")
        data += chunk
    return s, time.monotonic()


def idle_connections(serve):
    """256 keep-alive connections idle after one request each, from
    127.0.0.2 to 127.0.0.9: serve's memory stays bounded; a 33rd connection
    from one address is closed at once; one more from elsewhere is answered,
    as the connection idle the longest makes room for it."""
    before = resident(serve.process.pid)
    idle = [kept_alive(serve.port, f"127.0.0.{2 + i // 32}")[0] for i in range(256)]
    try:
        time.sleep(0.5)
        grown = resident(serve.process.pid) - before
        print(f"serve_limits_test: 256 idle connections: serve grew by {grown >> 10} KiB")
        limit = GROWTH_LIMIT * shadow_factor(serve.process.args[0])
        expect(grown < limit, f"256 idle connections: serve grew by {grown >> 20} MiB")
        extra = connect(serve.port, "127.0.0.2")
        expect(closed_by_server(extra, 5), "a 33rd connection from one address stayed open")
        extra.close()
        status, _, body = ask(serve.port, "GET", "/api/streams")
        expect(status == 200 and '"streams"' in body, f"GET at the connection limit: {status}")
        expect(closed_by_server(idle[0], 5), "the connection idle the longest stayed open")
    finally:
        for s in idle:
            s.close()


def sigterm_with_slow_clients(serve):
    """SIGTERM ends serve while 64 clients trickle and one holds a body open."""
    slow = trickle(tricklers(serve.port, 64))
    held = connect(serve.port)
    held.send(head("PUT", "/api/set", "Content-Length: 1000") + b"{")
    time.sleep(0.3)
    begin = time.monotonic()
    serve.process.send_signal(signal.SIGTERM)
    try:
        status = serve.process.wait(10)
    except Exception:
        fail("serve did not end within 10 s of SIGTERM with slow clients attached")
    print(f"serve_limits_test: SIGTERM took {time.monotonic() - begin:.2f} s")
    expect(status == 0, f"serve ended with status {status}")
    serve.wait_line(r"^Stopped\.$", 5)
    held.close()
    for s, _ in slow:
        s.close()


def closed_by_server(s, seconds):
    """Whether the server closes `s` within `seconds`."""
    readable, _, _ = select.select([s], [], [], seconds)
    try:
        return bool(readable) and s.recv(4096) == b""
    except ConnectionResetError:
        return True


def idle_closes_after_30_s(kept, since):
    """Idle between requests is not a request late: only 30 s of it closes."""
    # Past the 10 s a request may take, whatever the cases before took.
    time.sleep(max(0.0, since + 12.5 - time.monotonic()))
    expect(not closed_by_server(kept, 0), "an idle connection closed before 30 s")
    expect(closed_by_server(kept, since + 40 - time.monotonic()),
           "an idle connection stayed open for 40 s")
    idle = time.monotonic() - since
    expect(idle > 25, f"an idle connection closed after {idle:.1f} s")
    kept.close()


def main():
    cli, work = sys.argv[1], sys.argv[2]
    ts = generated_stream(cli, work)
    receiver = Receiver(3)
    set_file = os.path.join(work, "set.brn")
    write_set(set_file, [(alias, ts, port) for alias, port in zip("ABC", receiver.ports)])
    serve = Serve(cli, work, set_file)
    begin = time.monotonic()
    try:
        kept, since = kept_alive(serve.port)
        limits(serve)
        small_answers(serve)
        slow_clients(serve)
        idle_closes_after_30_s(kept, since)
        idle_connections(serve)
        sigterm_with_slow_clients(serve)
        # One line a minute at most for each address.
        minutes = int((time.monotonic() - begin) // 60) + 1
        refused = [line for line in serve.output if "Control API: refused 127.0.0.1:" in line]
        expect(1 <= len(refused) <= minutes, f"refusals logged: {refused}")
    finally:
        serve.kill()
        receiver.stop()
    print("serve_limits_test: passed")


if __name__ == "__main__":
    main()
