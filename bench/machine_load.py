"""The machine's load around a benchmark run: a figure taken while other work competes for the cores is
no verdict, so every run prints the load average at its start and at its end and says so.

    load = MachineLoad("shell-startup")   # prints the load at start
    ...                                   # the measured runs
    load.finish()                         # prints the load at end and the verdict line

A run counts as quiet when the one-minute load average stayed at or below a quarter of the cores, at
its start and at its end.
"""

import os


def _load_text(averages):
    return " / ".join(f"{value:.2f}" for value in averages) + " (1 / 5 / 15 min)"


class MachineLoad:
    def __init__(self, name):
        self.name = name
        self.cores = os.cpu_count() or 1
        self.limit = self.cores / 4
        self.at_start = os.getloadavg()
        print(f"{name}: load average at start {_load_text(self.at_start)} on {self.cores} cores "
              f"(quiet: one-minute load at most {self.limit:g})", flush=True)

    def quiet(self):
        return max(self.at_start[0], self.at_end[0]) <= self.limit

    def finish(self):
        """Prints the load at the end and whether the figures above may be taken as a verdict."""
        self.at_end = os.getloadavg()
        print(f"{self.name}: load average at end {_load_text(self.at_end)}")
        if self.quiet():
            print(f"{self.name}: the machine was quiet: the figures above are a verdict")
        else:
            print(f"{self.name}: NO VERDICT: the one-minute load average exceeded {self.limit:g} "
                  f"(a quarter of {self.cores} cores); other work shared the machine, so the figures "
                  "above only hint; run again on a quiet machine")
        return self.quiet()
