"""The table every workload adds its rows to, and the helpers the workload
modules share: progress lines, the check that a run filed what it should,
and one run of the program or of the baseline program."""
from measure import settle, timed


class Table:
    def __init__(self):
        self.rows = []

    def add(self, workload, figure, value, goal="-", met=None):
        self.rows.append((workload, figure, value, goal, "-" if met is None else ("ok" if met else "NO")))

    def print(self):
        head = ("workload", "figure", "value", "goal", "met?")
        widths = [max(len(r[i]) for r in self.rows + [head]) for i in range(5)]
        line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(head))
        print(line(tuple("-" * w for w in widths)))
        for r in self.rows:
            print(line(r))


def note(msg):
    print(f"bench: {msg}", flush=True)


def filed(tree, area, expected):
    got = tree.entries(area)
    if got != expected:
        raise SystemExit(f"bench: {tree.listing(area)} counts {got} entries, {expected} expected")


def file_by(args, who, tree, deliveries, env=None):
    """Files the deliveries waiting in tree by qel-tic or by the baseline
    program, with `env` added to its environment; returns what timed()
    measured."""
    if who == "qel-tic":
        cmd = [tree.binary]
    else:
        # "baseline": per ticket; "baseline-group": each listing's tickets
        # under one flush chain.
        manifest = tree.root / "manifest"
        tree.manifest(deliveries, manifest)
        cmd = [args.baseline, "group" if who == "baseline-group" else "file", manifest]
    settle()
    return timed(args.launch, cmd, env)


def by_turns(r, pair):
    return tuple(pair) if r % 2 == 0 else tuple(reversed(pair))
