"""Timing and peak memory of one child process, and the page-cache read cost
of a file, as the benchmark's figures need them."""
import os
import statistics
import subprocess


def timed(launch, cmd, env=None):
    """Runs cmd with its output discarded, through the launch program (see
    launch.c for why), with `env` added to the environment; returns
    (seconds, max RSS in KiB, CPU seconds)."""
    p = subprocess.run([launch] + [str(c) for c in cmd], capture_output=True, text=True,
                       env=None if env is None else {**os.environ, **env})
    if p.returncode != 0:
        raise SystemExit(f"bench: {cmd[0]} ended with status {p.returncode}\n{p.stderr}")
    ns, rss, cpu = p.stdout.split()
    return int(ns) / 1e9, int(rss), int(cpu) / 1e9


def settle():
    """Writes back whatever the workload's generation left dirty, so a timed
    run's flushes pay for its own bytes only."""
    os.sync()


def read_cost(baseline, path, reps=201):
    """Seconds to read `path` once from the page cache (median of reps)."""
    out = subprocess.run([baseline, "read", str(path), str(reps)], check=True,
                         capture_output=True, text=True).stdout
    return int(out) / 1e9


def median(xs):
    return statistics.median(xs)


def mean(xs):
    return statistics.fmean(xs)
