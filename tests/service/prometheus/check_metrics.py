#!/usr/bin/python3
"""Reads Prometheus text as a strict scraper would: with prometheus_client's
parser, and beside it the format's rules that this parser lets pass (every
family declared once before its samples, nothing but known escapes, one
sample per series), and the naming rules `promtool check metrics` applies
(base units, `_total` on counters alone, a HELP for each family); where
promtool is installed, it reads the text too.

Run as: check_metrics.py METRICS_SAMPLE  (the program that prints the text)
"""

import re
import shutil
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families

NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
VALUE = r'"(?:[^"\\\n]|\\[\\"n])*"'
PAIR = rf"[a-zA-Z_][a-zA-Z0-9_]*={VALUE}"
SAMPLE = re.compile(rf"({NAME})(\{{(?:{PAIR}(?:,{PAIR})*)?\}})? (\S+)")

FAMILIES = {
    "orvane_tavrel_build_info": "gauge",
    "orvane_tavrel_datagrams_total": "counter",
    "orvane_tavrel_bytes_total": "counter",
    "orvane_tavrel_loops_total": "counter",
    "orvane_tavrel_overload_events_total": "counter",
    "orvane_tavrel_packet_loss_events_total": "counter",
    "orvane_tavrel_rate_bytes_per_second": "gauge",
    "orvane_tavrel_stream_up": "gauge",
    "orvane_tavrel_thread_load_ratio": "gauge",
    "orvane_tavrel_cached_bytes": "gauge",
}
# Of SRT rows alone, labelled by stream only.
SRT_FAMILIES = {
    "orvane_tavrel_srt_callers": "gauge",
    "orvane_tavrel_srt_connecting": "gauge",
    "orvane_tavrel_srt_rtt_seconds": "gauge",
    "orvane_tavrel_srt_retransmitted_packets_total": "counter",
    "orvane_tavrel_srt_dropped_packets_total": "counter",
    "orvane_tavrel_srt_send_buffer_seconds": "gauge",
}
FAMILIES.update(SRT_FAMILIES)


# Units promtool would have in their base unit (seconds, bytes, ...).
NOT_BASE_UNITS = ("bits", "milliseconds", "microseconds", "nanoseconds", "minutes", "hours",
                  "days", "weeks", "kilobytes", "megabytes", "gigabytes", "kibibytes",
                  "mebibytes", "gibibytes", "percent", "celsius", "fahrenheit", "grams", "meters",
                  "kilometers", "kilograms", "joules", "watts")


def check_names(declared, helped):
    for name, kind in declared.items():
        words = name.split("_")
        for unit in NOT_BASE_UNITS:
            assert unit not in words, f"{name}: use a base unit, not {unit}"
        assert (kind == "counter") == name.endswith("_total"), f"{name}: _total is for counters"
        assert name in helped, f"{name} has no HELP"


def promtool(text):
    """`promtool check metrics` on `text`, where it is installed."""
    tool = shutil.which("promtool")
    if not tool:
        return
    run = subprocess.run([tool, "check", "metrics"], input=text, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, f"promtool: {run.stdout}{run.stderr}"


def by_stream(samples, name):
    """The series of family `name` as {alias: value}."""
    return {dict(labels)["stream"]: value for labels, value in samples[name].items()}


def check(text):
    """The samples of `text` as {name: {labels tuple: value}}; an
    AssertionError names the first rule broken."""
    assert text.endswith("\n"), "the text does not end with a line feed"
    declared, helped, series = {}, set(), set()
    family = None
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP "):
            name = line.split(" ", 3)[2]
            assert name not in helped, f"HELP twice: {line}"
            helped.add(name)
        elif line.startswith("# TYPE "):
            parts = line.split(" ")
            assert len(parts) == 4 and re.fullmatch(NAME, parts[2]), f"bad TYPE: {line}"
            assert parts[2] not in declared, f"TYPE twice: {line}"
            assert parts[3] in ("counter", "gauge"), f"unexpected type: {line}"
            declared[parts[2]] = parts[3]
            family = parts[2]
        else:
            match = SAMPLE.fullmatch(line)
            assert match, f"not a sample line: {line!r}"
            assert match[1] == family, f"sample outside its family: {line!r}"
            float(match[3])
            assert (match[1], match[2]) not in series, f"series twice: {line!r}"
            series.add((match[1], match[2]))
    samples = {}
    for parsed in text_string_to_metric_families(text):
        assert parsed.type != "unknown", f"{parsed.name} has no type"
        for s in parsed.samples:
            samples.setdefault(s.name, {})[tuple(sorted(s.labels.items()))] = s.value
    assert declared == {n: t for n, t in FAMILIES.items() if n in declared}, declared
    check_names(declared, helped)
    promtool(text)
    return samples


def main():
    text = subprocess.run([sys.argv[1]], check=True, capture_output=True, timeout=30).stdout
    samples = check(text.decode("utf-8"))
    assert set(samples) == set(FAMILIES), sorted(samples)
    aliases = ['CH "1"', "a\\b\nc", "B\ufffd", "\u00dcn\u00ef \u20ac"]
    for name, kind in FAMILIES.items():
        if name in ("orvane_tavrel_thread_load_ratio", "orvane_tavrel_cached_bytes",
                    "orvane_tavrel_build_info"):
            continue
        if name in SRT_FAMILIES:
            assert list(samples[name]) == [(("stream", "B\ufffd"),)], (name, samples[name])
            continue
        streams = sorted(by_stream(samples, name))
        assert streams == sorted(aliases), (name, streams)
        destinations = sorted(dict(labels)["destination"] for labels in samples[name])
        assert destinations == ["rtp://127.0.0.4:5004", "srt://127.0.0.1:9000?passphrase=***"] + [
            f"udp://127.0.0.1:500{i}" for i in (1, 2)], destinations
    build = samples["orvane_tavrel_build_info"]
    assert build == {(("commit", "0123456789ab"), ("version", "1.05")): 1}, build
    assert by_stream(samples, "orvane_tavrel_datagrams_total")['CH "1"'] == 1000
    assert by_stream(samples, "orvane_tavrel_stream_up")["a\\b\nc"] == 0
    assert by_stream(samples, "orvane_tavrel_rate_bytes_per_second")["B\ufffd"] == 750046.875
    loads = samples["orvane_tavrel_thread_load_ratio"]
    assert loads == {(("thread", "0"),): 0.03125, (("thread", "1"),): 0.75}, loads
    assert samples["orvane_tavrel_cached_bytes"] == {(): 10485760}
    assert by_stream(samples, "orvane_tavrel_srt_rtt_seconds")["B\ufffd"] == 0.0015
    assert by_stream(samples, "orvane_tavrel_srt_dropped_packets_total")["B\ufffd"] == 4
    print("check_metrics: the metrics text reads strictly")


if __name__ == "__main__":
    main()
