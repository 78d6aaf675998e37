"""A run releases the GIL, stops at its next step when interrupted, prints nothing unless asked
and writes no debug.txt unless given a log file."""

import os
import signal
import threading
import time

import pytest

import alphak
from alphak import _alphak
from conftest import SENSITIVE


@pytest.fixture
def paused_run():
    """Makes the next run wait at one of its steps, on its own thread and without the GIL, until
    resumed; a run that nobody resumes goes on after a minute."""
    _alphak._set_check_interval(0)
    yield _alphak._pause_at
    _alphak._resume()
    _alphak._pause_at(-1)
    _alphak._set_check_interval(0.05)


def wait_paused():
    deadline = time.monotonic() + 30
    while not _alphak._paused():
        assert time.monotonic() < deadline, "the run never reached its pause"
        time.sleep(0.001)


@pytest.mark.parametrize("algorithm", ["top-down", "random"])
def test_another_thread_runs_during_a_run(census, census_hierarchies, paused_run, algorithm):
    """The run waits in its driver; the main thread, which needs the GIL, sees it waiting, does
    Python work, and lets it go on."""
    paused_run(1)
    results = []
    worker = threading.Thread(target=lambda: results.append(alphak.anonymize(
        census, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm)))
    worker.start()
    wait_paused()
    assert _alphak._running() and sum(range(1000)) == 499500
    _alphak._resume()
    worker.join()
    assert len(results) == 1 and not _alphak._running()


@pytest.mark.parametrize("algorithm", ["top-down", "progressive", "random", "full-space"])
def test_interrupt_stops_the_run_at_its_next_step(census, census_hierarchies, paused_run,
                                                  algorithm):
    """Ctrl-C while the driver runs (the signal raised by another thread while the run waits
    at one of its first steps) is a KeyboardInterrupt at that step, long before the run's end;
    the next run is whole again."""
    full = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm)
    steps = _alphak._steps()
    assert steps > 4
    paused_run(2)

    def press_ctrl_c():
        wait_paused()
        signal.raise_signal(signal.SIGINT)
        _alphak._resume()

    # Python leaves SIGINT ignored when it started so (a job started with & by a script): the
    # test installs the handler a terminal's Ctrl-C reaches, whatever it inherited.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        presser = threading.Thread(target=press_ctrl_c)
        presser.start()
        with pytest.raises(KeyboardInterrupt):
            alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm)
        presser.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert _alphak._steps() < steps
    again = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm)
    assert again.distortion == full.distortion and again.log.count("\n") == full.log.count("\n")


def test_quiet_unless_asked_and_no_debug_file(tiny, tmp_path, capfd, monkeypatch):
    df, hierarchies = tiny
    monkeypatch.chdir(tmp_path)
    r = alphak.anonymize(df, hierarchies, ("ill", "yes"), 2, 0.5)
    out, err = capfd.readouterr()
    assert out == "" and err == "" and os.listdir(tmp_path) == []
    assert r.log.startswith("Distortion: ") and "Iteration" not in r.log

    log = tmp_path / "run.log"
    r = alphak.anonymize(df, hierarchies, ("ill", "yes"), 2, 0.5, verbose=True, log_file=log)
    out, err = capfd.readouterr()
    assert out == r.log and err == "" and r.log.startswith("Random Algorithm....\n")
    assert " Iteration No 0\n" in r.log
    assert log.read_text() == r.debug_log and r.debug_log.startswith("############## Summary")
    assert sorted(os.listdir(tmp_path)) == ["run.log"]
