"""Helpers shared by the benchmarks: process control and the engine's memory figures."""

import subprocess


def stop_process(process, stop_signal):
    """Asks a process to stop, and kills it when it has not stopped within 10 seconds."""
    if process.poll() is None:
        process.send_signal(stop_signal)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def reset_peak_memory(pid):
    """Resets the kernel's peak resident set size of a process; False where that is refused."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as out:
            out.write("5")
        return True
    except OSError:
        return False
