"""Timing checks that hold on a loaded machine.

A busy machine delays single wake-ups, so one late sample says little about the code. The middle of the
samples still shows the timing the code keeps, and no sample may stray beyond what that timing itself
allows at its worst: that is what these checks assert. A late observer only ever makes an event look
later, so "never sooner" is checked on the events' own times against the schedule, not on the gaps
between them, where one late sighting shortens the gap after it.
"""

import statistics


def check_intervals(case, intervals, nominal, tolerance, highest, what):
    """The median of `intervals` within `nominal` ± `tolerance`; none of them above `highest`."""
    case.assertTrue(intervals, f"no {what} to time")
    middle = statistics.median(intervals)
    shown = ", ".join(f"{value:.3f}" for value in intervals)
    case.assertAlmostEqual(middle, nominal, delta=tolerance, msg=f"median {what} {middle:.3f} s of: {shown}")
    strays = [value for value in intervals if value > highest]
    case.assertEqual(strays, [], f"{what} above {highest} s of: {shown}")


def check_not_sooner(case, times, earliest, period, what):
    """The n-th of `times` (counted from 0) not before `earliest` + n × `period`: what a schedule keeps
    whose first event cannot come before `earliest` and which waits at least `period` before each next."""
    soon = [(number, round(time - earliest, 3)) for number, time in enumerate(times)
            if time < earliest + number * period]
    case.assertEqual(soon, [], f"{what} sooner than {period} s apart (number, seconds after the earliest)")


def intervals_of(times):
    return [after - before for before, after in zip(times, times[1:])]
