#!/usr/bin/python3
"""Reads Prometheus text as a strict scraper would: with prometheus_client's
parser, and beside it the format's rules that this parser lets pass (every
family declared once before its samples, nothing but known escapes, one
sample per series).

Run as: check_metrics.py METRICS_SAMPLE  (the program that prints the text)
"""

import re
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families

NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
VALUE = r'"(?:[^"\\\n]|\\[\\"n])*"'
PAIR = rf"[a-zA-Z_][a-zA-Z0-9_]*={VALUE}"
SAMPLE = re.compile(rf"({NAME})(\{{(?:{PAIR}(?:,{PAIR})*)?\}})? (\S+)")

FAMILIES = {
    "orvane_tavrel_datagrams_total": "counter",
    "orvane_tavrel_bytes_total": "counter",
    "orvane_tavrel_loops_total": "counter",
    "orvane_tavrel_overload_events_total": "counter",
    "orvane_tavrel_packet_loss_events_total": "counter",
    "orvane_tavrel_rate_bits_per_second": "gauge",
    "orvane_tavrel_stream_up": "gauge",
    "orvane_tavrel_thread_load_ratio": "gauge",
    "orvane_tavrel_cached_bytes": "gauge",
}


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
    return samples


def main():
    text = subprocess.run([sys.argv[1]], check=True, capture_output=True, timeout=30).stdout
    samples = check(text.decode("utf-8"))
    assert set(samples) == set(FAMILIES), sorted(samples)
    aliases = ['CH "1"', "a\\b\nc", "B\ufffd", "\u00dcn\u00ef \u20ac"]
    for name, kind in FAMILIES.items():
        if name in ("orvane_tavrel_thread_load_ratio", "orvane_tavrel_cached_bytes"):
            continue
        streams = sorted(dict(labels)["stream"] for labels in samples[name])
        assert streams == sorted(aliases), (name, streams)
    datagrams = samples["orvane_tavrel_datagrams_total"]
    assert datagrams[(("stream", 'CH "1"'),)] == 1000, datagrams
    assert samples["orvane_tavrel_stream_up"][(("stream", "a\\b\nc"),)] == 0
    assert samples["orvane_tavrel_rate_bits_per_second"][(("stream", "B\ufffd"),)] == 6000375
    loads = samples["orvane_tavrel_thread_load_ratio"]
    assert loads == {(("thread", "0"),): 0.03125, (("thread", "1"),): 0.75}, loads
    assert samples["orvane_tavrel_cached_bytes"] == {(): 10485760}
    print("check_metrics: the metrics text reads strictly")


if __name__ == "__main__":
    main()
