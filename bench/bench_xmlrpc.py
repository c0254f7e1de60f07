#!/usr/bin/python3
"""Python's xmlrpc.client side of bench_xmlrpc.

  bench_xmlrpc.py FILE RUNS
      Reads the method response in FILE into memory, parses it RUNS times
      with xmlrpc.client.loads and writes what it read RUNS times with
      xmlrpc.client.dumps. Prints one line: the median parse seconds, the
      growth of the peak resident set over the first parse in KiB (from the
      present, once the file is read), the median write seconds, and how
      many items the response's array holds.
"""
import statistics
import sys
import time
import xmlrpc.client


def peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def reset_peak():
    """Makes the peak resident set the present one."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    runs = int(argv[2])
    reset_peak()
    base = peak_kib()
    parse_times = []
    result = None
    for run in range(runs):
        result = None
        start = time.perf_counter()
        result = xmlrpc.client.loads(data)
        parse_times.append(time.perf_counter() - start)
        if run == 0:
            growth = peak_kib() - base
    params = result[0]
    write_times = []
    for _ in range(runs):
        start = time.perf_counter()
        xmlrpc.client.dumps(params, methodresponse=True)
        write_times.append(time.perf_counter() - start)
    print("%.6f %d %.6f %d" % (statistics.median(parse_times), growth, statistics.median(write_times),
                               len(params[0])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
