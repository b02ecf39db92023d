"""Timing checks that hold on a loaded machine.

A busy machine delays single wake-ups, so one late sample says little about the code. The middle of the
samples still shows the timing the code keeps, and no sample may stray beyond what that timing itself
allows at its worst: that is what these checks assert.
"""

import statistics


def check_intervals(case, intervals, nominal, tolerance, lowest, highest, what):
    """The median of `intervals` within `nominal` ± `tolerance`; every one of them within
    [`lowest`, `highest`]."""
    case.assertTrue(intervals, f"no {what} to time")
    middle = statistics.median(intervals)
    shown = ", ".join(f"{value:.3f}" for value in intervals)
    case.assertAlmostEqual(middle, nominal, delta=tolerance, msg=f"median {what} {middle:.3f} s of: {shown}")
    strays = [value for value in intervals if not lowest <= value <= highest]
    case.assertEqual(strays, [], f"{what} outside {lowest} to {highest} s of: {shown}")


def intervals_of(times):
    return [after - before for before, after in zip(times, times[1:])]
