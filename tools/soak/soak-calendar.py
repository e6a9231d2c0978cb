#!/usr/bin/python3
"""make soak-calendar: "a year in an hour".

The real program (BUILD/app/kelvane, offscreen) checks the simulated building (harvest-sim on
127.0.0.1) once a minute under libfaketime (TZ=Europe/Berlin) while this script moves its clocks
between the calendar's awkward moments: month and year ends, both changes of daylight-saving time,
the clock set back and forward by a day and by two years, and a suspend of the machine. After each
event it looks at what an operator could see from outside: when the next check came (the readings
log's new line), the readings log's files and lines against the endpoint's count of checks, the
alarm and the beeps on the metrics endpoint, the program's resident memory and open descriptors.

    soak-calendar.py BUILD DOCS

Environment: SOAK_CALENDAR_CHECKS (checks watched after each event, default 1; more for a longer
run), SOAK_CALENDAR_SLEEP_HOURS (the suspend's length, default 3), SOAK_CALENDAR_EVENTS (only the
events whose names hold one of these comma-separated words, e.g. "suspend"), SOAK_CALENDAR_KEEP=1
(keep the working folder). Exits 1 when a goal is missed, 2 on a usage or set-up error.

How the clocks are moved: libfaketime reads the wall clock's offset from a file (re-read every
second) and leaves the monotonic and boot clocks alone (FAKETIME_DONT_FAKE_MONOTONIC=1), as setting
the clock on a real machine does; a jump is a new offset. A suspend stops the program (SIGSTOP),
moves the wall clock and the boot clock (through tools/soak/boot-clock-shim.cpp, preloaded before
libfaketime, which fakes the boot clock only together with the monotonic clock) on by the time
slept, and lets the program go on (SIGCONT): the monotonic clock has stood still, as in a sleep.
"""

import datetime
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from zoneinfo import ZoneInfo

BERLIN = ZoneInfo("Europe/Berlin")
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
INTERVAL_S = 60
SOUND_FROM_HR, SOUND_TO_HR = 8, 20  # the sounding hours the settings below set
# Goals, in seconds of real time and in units of the program's own figures.
CADENCE_SLACK_S = 4      # a check after a clock jump comes one interval after the previous one
RESUME_GOAL_S = 6        # a check due during a suspend comes this soon after the resume
RSS_GROWTH_KB = 4096     # resident memory against the end of the first event
FD_GROWTH = 2            # descriptors against the end of the first event
STAMP_SLACK_S = 5        # a line's time stamp against the wall clock the program was given

BEGIN_MARK = "<!-- calendar soak: written by make soak-calendar (tools/soak/soak-calendar.py) -->"
END_MARK = "<!-- end of the calendar soak -->"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def berlin(y, mo, d, h, mi, s, fold=0):
    return datetime.datetime(y, mo, d, h, mi, s, tzinfo=BERLIN, fold=fold)


def fmt(ts):
    """A fake epoch time as the local clock shows it, with its offset."""
    t = datetime.datetime.fromtimestamp(ts, BERLIN)
    return t.strftime("%Y-%m-%d %H:%M:%S%z")[:-2] + ":" + t.strftime("%z")[-2:]


def last_sunday(year, month):
    d = datetime.date(year, month + 1, 1) - datetime.timedelta(days=1)
    return d - datetime.timedelta(days=(d.weekday() + 1) % 7)


class Clocks:
    """The program's wall clock offset and boot clock offset, in whole seconds against real time."""

    def __init__(self, folder):
        self.wall_file = os.path.join(folder, "faketime.rc")
        self.boot_file = os.path.join(folder, "boot-offset")
        self.wall = 0
        self.boot = 0

    def write(self):
        for name, value in ((self.wall_file, self.wall), (self.boot_file, self.boot)):
            tmp = name + ".new"
            with open(tmp, "w") as f:
                f.write(("%+d" % value) + "\n")
            os.replace(tmp, name)

    def set_fake(self, fake_epoch):
        self.wall = int(round(fake_epoch - time.time()))
        self.write()

    def fake_now(self):
        return time.time() + self.wall


class Log:
    """The readings log in the working folder: every line of every file, in order of appearance."""

    LINE = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})([+-]\d{2}):(\d{2}),")

    def __init__(self, folder):
        self.folder = folder
        self.seen = {}  # line -> (real time first seen, fake time then)
        self.order = []

    def files(self):
        return sorted(n for n in os.listdir(self.folder)
                      if n.startswith("kelvane-readings") and n.endswith(".csv"))

    def all_lines(self):
        out = {}
        for n in self.files():
            with open(os.path.join(self.folder, n), encoding="utf-8", errors="replace") as f:
                out[n] = [l for l in f.read().split("\n") if l and not l.startswith("time,")]
        return out

    def poll(self, fake_now):
        """New lines since the last poll (with the real time they were first seen)."""
        new = []
        now = time.time()
        for lines in self.all_lines().values():
            for l in lines:
                if l not in self.seen:
                    self.seen[l] = (now, fake_now)
                    self.order.append(l)
                    new.append(l)
        return new


def metrics(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as r:
            text = r.read().decode("utf-8", "replace")
    except OSError:
        return None
    checks = 0
    latched = None
    beeps = None
    for line in text.split("\n"):
        if line.startswith("kelvane_checks_total{"):
            checks += int(float(line.rsplit(" ", 1)[1]))
        elif line.startswith("kelvane_alarm_latched"):
            latched = bool(latched) or float(line.rsplit(" ", 1)[1]) > 0
        elif line.startswith("kelvane_beeps_total"):
            beeps = int(float(line.rsplit(" ", 1)[1]))
    return checks, latched, beeps


def in_sounding_hours(ts):
    """The sounding hours the soak sets (AlrmSoundFrmHr=8, AlrmSoundToHr=20): 08:00 to 19:59."""
    return SOUND_FROM_HR <= datetime.datetime.fromtimestamp(ts, BERLIN).hour < SOUND_TO_HR


def proc_figures(pid):
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def main():
    if len(sys.argv) != 3:
        print("usage: soak-calendar.py BUILD DOCS", file=sys.stderr)
        return 2
    build, docs = sys.argv[1], sys.argv[2]
    program = os.path.abspath(os.path.join(build, "app", "kelvane"))
    sim = os.path.abspath(os.path.join(build, "tools", "harvest-sim", "harvest-sim"))
    shim = os.path.abspath(os.path.join(build, "tools", "soak", "libkelvane-soak-boot-clock.so"))
    for need in (program, sim, shim, FAKETIME_LIB):
        if not os.path.exists(need):
            print("soak-calendar: %s is missing" % need, file=sys.stderr)
            return 2
    checks_after = int(os.environ.get("SOAK_CALENDAR_CHECKS", "1"))
    sleep_hours = int(os.environ.get("SOAK_CALENDAR_SLEEP_HOURS", "3"))
    if checks_after < 1 or sleep_hours < 1:
        print("soak-calendar: SOAK_CALENDAR_CHECKS and SOAK_CALENDAR_SLEEP_HOURS are whole numbers from 1",
              file=sys.stderr)
        return 2

    folder = tempfile.mkdtemp(prefix="soak-calendar-", dir=os.path.abspath(build))
    home = os.path.join(folder, "home")
    work = os.path.join(folder, "run")
    os.makedirs(home)
    os.makedirs(work)
    sim_port, metrics_port = free_port(), free_port()
    with open(os.path.join(work, "Wy3ini.txt"), "wb") as f:
        f.write(("[Data]\r\nURL=http://127.0.0.1:%d/harvest.htm\r\n\r\n"
                 "[QaxAdded]\r\nCheckMerrowindIntMinutes=1\r\nCauseAlarmTture=18\r\nOnOff0LimitCreep=5\r\n"
                 "AlrmSoundFrmHr=8\r\nAlrmSoundToHr=20\r\n\r\n"
                 "[Kelvane]\r\nMetricsPort=%d\r\n\r\n" % (sim_port, metrics_port)).encode())

    clocks = Clocks(folder)
    start = berlin(2027, 1, 31, 23, 58, 30).timestamp()
    clocks.set_fake(start)
    env = dict(os.environ)
    env.update({
        "TZ": "Europe/Berlin", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_RUNTIME_DIR": folder,
        "QT_QPA_PLATFORM": "offscreen", "LC_ALL": "C.UTF-8",
        "LD_PRELOAD": shim + " " + FAKETIME_LIB,
        "FAKETIME_TIMESTAMP_FILE": clocks.wall_file, "FAKETIME_CACHE_DURATION": "1",
        "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_DONT_RESET": "1",
        "KELVANE_SOAK_BOOT_OFFSET_FILE": clocks.boot_file,
        # The program keeps other processes out of its /proc/<pid>/fd, which the soak counts.
        "KELVANE_DEBUGGABLE": "1",
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    simproc = subprocess.Popen([sim, "--port", str(sim_port)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    if simproc.poll() is not None:
        print("soak-calendar: the simulated building did not start", file=sys.stderr)
        return 2
    errlog = open(os.path.join(folder, "kelvane.stderr"), "wb")
    prog = subprocess.Popen([program], cwd=work, env=env, stdout=errlog, stderr=subprocess.STDOUT)
    log = Log(work)
    rows = []
    missed = []
    checks = []  # (real time, fake time, line) of every check seen

    def alive():
        if prog.poll() is not None:
            raise RuntimeError("the program ended (status %s); see %s" % (prog.returncode, errlog.name))

    def wait_checks(n, limit):
        """Waits for n new readings-log lines; returns them as (real, fake, line)."""
        got = []
        end = time.time() + limit
        while len(got) < n and time.time() < end:
            alive()
            for l in log.poll(clocks.fake_now()):
                got.append((time.time(), clocks.fake_now(), l))
            time.sleep(0.25)
        checks.extend(got)
        return got

    def control(query):
        urllib.request.urlopen("http://127.0.0.1:%d/control?%s" % (sim_port, query), timeout=5).read()

    only = [w for w in os.environ.get("SOAK_CALENDAR_EVENTS", "").split(",") if w]

    def event(name, act, expect):
        """Runs one event 5 s after a check and watches the checks after it. expect: 'cadence'
        (the next check one interval after the previous one) or 'resume' (at once)."""
        if only and not any(w in name for w in only):
            return
        alive()
        last = checks[-1][0]
        time.sleep(max(0.0, last + 5 - time.time()))
        before = clocks.fake_now()
        t_act = time.time()
        act()
        after = clocks.fake_now()
        m0 = metrics(metrics_port)
        got = wait_checks(checks_after + (1 if expect == "resume" else 0),
                          INTERVAL_S * (checks_after + 2) + 30)
        m = metrics(metrics_port)
        end = clocks.fake_now()
        rss, fds = proc_figures(prog.pid)
        first = got[0][0] - t_act if got else None
        problems = []
        if len(got) < checks_after:
            problems.append("%d of %d checks came" % (len(got), checks_after))
        if got and expect == "cadence":
            spacing = got[0][0] - last
            if abs(spacing - INTERVAL_S) > CADENCE_SLACK_S:
                problems.append("the next check came %.0f s after the previous one, not %d" % (spacing, INTERVAL_S))
        if got and expect == "resume":
            if first > RESUME_GOAL_S:
                problems.append("the check due during the sleep came %.0f s after the resume" % first)
            if len(got) > 1 and abs(got[1][0] - got[0][0] - INTERVAL_S) > CADENCE_SLACK_S:
                problems.append("the check after it came %.0f s later" % (got[1][0] - got[0][0]))
        # No extra check: nothing between the checks waited for, every gap about an interval.
        for a, b in zip(got, got[1:]):
            if b[0] - a[0] < INTERVAL_S - CADENCE_SLACK_S:
                problems.append("an extra check %.0f s after the one before" % (b[0] - a[0]))
        # Beeps only within the sounding hours: over a stretch wholly inside them the latched alarm
        # beeps, over one wholly outside it does not.
        beeps = "-"
        if m and m0 and m[2] is not None and m0[2] is not None:
            n = m[2] - m0[2]
            hours = [in_sounding_hours(t) for t in range(int(after), int(end) + 1, 10)]
            if all(hours):
                beeps = "%d / 0" % n
                if n == 0:
                    problems.append("no beep within the sounding hours")
            elif not any(hours):
                beeps = "0 / %d" % n
                if n > 0:
                    problems.append("%d beeps outside the sounding hours" % n)
            else:
                beeps = "%d (hours crossed)" % n
        else:
            problems.append("the endpoint gave no beep count")
        whole = whole_log(log, m)
        problems += whole["problems"]
        if m and m[1] is not True:
            problems.append("the alarm is not latched on the endpoint")
        rows.append({
            "event": name, "before": fmt(before), "after": fmt(after),
            "next": "%.1f" % first if first is not None else "-",
            "logged": len(got), "lost": whole["lost"], "dup": whole["dup"], "rss": rss, "fds": fds,
            "beeps": beeps,
            "problems": problems,
        })
        for p in problems:
            missed.append("%s: %s" % (name, p))
        print("%-32s %s -> %s  next %s s  checks %d  lost %s dup %s  rss %d kB  fds %d%s" % (
            name, fmt(before), fmt(after), rows[-1]["next"], len(got), whole["lost"], whole["dup"], rss, fds,
            "" if not problems else "  MISSED: " + "; ".join(problems)), flush=True)

    def jump_to(target):
        return lambda: clocks.set_fake(target)

    def jump_by(**delta):
        def act():
            now = datetime.datetime.fromtimestamp(clocks.fake_now(), BERLIN)
            if "years" in delta:
                t = now.replace(year=now.year + delta["years"])
            else:
                t = now + datetime.timedelta(days=delta["days"])
            clocks.set_fake(t.timestamp())
        return act

    def suspend():
        os.kill(prog.pid, signal.SIGSTOP)
        time.sleep(1)
        clocks.wall += sleep_hours * 3600
        clocks.boot += sleep_hours * 3600
        clocks.write()
        time.sleep(1.5)  # both offsets are read again before the program runs on
        os.kill(prog.pid, signal.SIGCONT)

    real_start = time.time()
    status = 0
    try:
        # Up and checking, the building cold: the alarm latches and stays latched throughout.
        first = wait_checks(1, 120)
        if not first:
            raise RuntimeError("no first check within two minutes; see %s" % errlog.name)
        control("temp=15")
        wait_checks(1, INTERVAL_S + 30)
        spring = last_sunday(2028, 3)
        autumn = last_sunday(2028, 10)
        # Each event comes 5 s after a check; a boundary crossed by the running clock is set 40 s
        # ahead, so the next check falls 15 s after it.
        event("month end 01-31 -> 02-01", jump_to(berlin(2027, 1, 31, 23, 59, 20).timestamp()), "cadence")
        event("clock back a day", jump_by(days=-1), "cadence")
        event("clock forward a day", jump_by(days=1), "cadence")
        event("year end 12-31 -> 01-01", jump_to(berlin(2027, 12, 31, 23, 59, 20).timestamp()), "cadence")
        event("DST on (02:00 -> 03:00)",
              jump_to(berlin(spring.year, spring.month, spring.day, 1, 59, 20).timestamp()), "cadence")
        event("DST off (03:00 -> 02:00)",
              jump_to(berlin(autumn.year, autumn.month, autumn.day, 2, 59, 20, fold=0).timestamp()), "cadence")
        event("clock back two years", jump_by(years=-2), "cadence")
        event("clock forward two years", jump_by(years=2), "cadence")
        event("suspend %d h" % sleep_hours, suspend, "resume")
        event("22:00, then suspend %d h past midnight" % sleep_hours,
              lambda: (clocks.set_fake(berlin(2028, 10, 30, 22, 0, 0).timestamp()), suspend()), "resume")
        event("midday, within the sounding hours", jump_to(berlin(2028, 10, 31, 12, 0, 0).timestamp()), "cadence")
    except RuntimeError as e:
        missed.append(str(e))
        status = 1
    finally:
        final_lines = log.all_lines()
        if prog.poll() is None:
            prog.terminate()
            try:
                prog.wait(10)
            except subprocess.TimeoutExpired:
                prog.kill()
                prog.wait()
        simproc.terminate()
        simproc.wait()
        errlog.close()
    real_s = time.time() - real_start

    # Memory and descriptors flat from the end of the first event.
    if rows:
        base = rows[0]
        top_rss = max(r["rss"] for r in rows)
        top_fds = max(r["fds"] for r in rows)
        if top_rss - base["rss"] > RSS_GROWTH_KB:
            missed.append("resident memory grew by %d kB" % (top_rss - base["rss"]))
        if top_fds - base["fds"] > FD_GROWTH:
            missed.append("descriptors grew by %d" % (top_fds - base["fds"]))
    stamp_problems = check_stamps(checks)
    missed += stamp_problems
    files = {n: len(v) for n, v in final_lines.items()}
    status = 1 if missed else status

    section = render(rows, files, len(checks), real_s, missed, sleep_hours, checks_after)
    print()
    print(section)
    write_section(os.path.join(docs, "benchmarks.md"), section)
    if missed:
        print("MISSED:\n  " + "\n  ".join(missed))
    if os.environ.get("SOAK_CALENDAR_KEEP") == "1" or missed:
        print("working folder kept: %s" % folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)
    return status


def whole_log(log, m):
    """Lost and duplicated lines: every file's lines against the endpoint's count of checks, each
    line once, and each month file holding only its month's lines."""
    problems = []
    lines = log.all_lines()
    total = sum(len(v) for v in lines.values())
    every = [l for v in lines.values() for l in v]
    dup = len(every) - len(set(every))
    lost = 0
    if m is not None:
        # The endpoint may count a check whose line is not yet read here: it is written at once.
        lost = max(0, m[0] - total)
        if m[0] < total:
            problems.append("%d lines for %d checks" % (total, m[0]))
    for name, v in lines.items():
        mm = re.match(r"^kelvane-readings-(\d{4})-(\d{2})\.csv$", name)
        months = {l[:7] for l in v}
        if mm and months - {mm.group(1) + "-" + mm.group(2)}:
            problems.append("%s holds lines of %s" % (name, ", ".join(sorted(months))))
        if name == "kelvane-readings.csv" and len(months) > 1:
            problems.append("the live file holds lines of %s" % ", ".join(sorted(months)))
    if lost:
        problems.append("%d lines lost" % lost)
    if dup:
        problems.append("%d lines twice" % dup)
    return {"lost": lost, "dup": dup, "problems": problems}


def check_stamps(checks):
    """Each line's time stamp is the local time the program was given, with the offset of that
    moment in Berlin."""
    problems = []
    for real, fake, line in checks:
        mt = Log.LINE.match(line)
        if not mt:
            problems.append("a line without a time stamp: %r" % line[:60])
            continue
        y, mo, d, h, mi, s, oh, om = mt.groups()
        sign = -1 if oh.startswith("-") else 1
        offset = datetime.timedelta(hours=int(oh), minutes=sign * int(om))
        stamped = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s),
                                    tzinfo=datetime.timezone(offset)).timestamp()
        if abs(stamped - fake) > STAMP_SLACK_S + 1:
            problems.append("line %s stamped %.0f s off the clock" % (line[:25], stamped - fake))
        expect = datetime.datetime.fromtimestamp(stamped, BERLIN).utcoffset()
        if expect != offset:
            problems.append("line %s has the offset %s:%s, Berlin's then is %s" % (line[:25], oh, om, expect))
    return problems


def render(rows, files, nchecks, real_s, missed, sleep_hours, checks_after):
    uname = platform.uname()
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for l in f:
                if l.startswith("model name"):
                    cpu = l.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    out = [BEGIN_MARK, "## Calendar soak", "",
           "The program itself (build/app/kelvane, offscreen) against the simulated building, a check a",
           "minute, under libfaketime with TZ=Europe/Berlin; its clocks moved between the events below",
           "(tools/soak/soak-calendar.py). A clock jump moves the wall clock only; a suspend stops the",
           "program and moves the wall clock and the boot clock on by %d h while the monotonic clock" % sleep_hours,
           "stands. Goals: after a jump the next check comes one interval after the previous one (within",
           "%d s) and no extra one; after a suspend the check that fell due comes within %d s; the readings" % (CADENCE_SLACK_S, RESUME_GOAL_S),
           "log holds one line per check counted by the metrics endpoint, none twice, each month file only",
           "its month, every time stamp the local time given with Berlin's offset then; the alarm stays",
           "latched; resident memory within %d kB and descriptors within %d of the first event's." % (RSS_GROWTH_KB, FD_GROWTH),
           "",
           "Written %s UTC on %s (%s, %d processors, %s), load average %s; %d checks in %.0f s of real time" % (
               datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"), uname.node,
               uname.machine, os.cpu_count() or 0, cpu, load_average(), nchecks, real_s),
           "(%d check(s) watched after each event)." % checks_after,
           "",
           "| Event | Fake time before | Fake time after | s to next check | Checks logged | Lines lost / twice | RSS kB | fds | Beeps in / out of hours |",
           "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        out.append("| %s | %s | %s | %s | %d | %d / %d | %d | %d | %s |" % (
            r["event"], r["before"], r["after"], r["next"], r["logged"], r["lost"], r["dup"], r["rss"], r["fds"],
            r["beeps"]))
    out += ["",
            "Readings log at the end: " + ", ".join("%s: %d lines" % (n, c) for n, c in sorted(files.items())) + ".",
            "Beeps: the metrics endpoint's kelvane_beeps_total between the event and the end of its checks;",
            "the sounding hours are 08:00 to 19:59, and a stretch wholly outside them must count none, one",
            "wholly inside them some.",
            "",
            "Result: " + ("all goals met." if not missed else "MISSED: " + "; ".join(missed)),
            END_MARK]
    return "\n".join(out)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[0:3])


def write_section(path, section):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    b = text.find(BEGIN_MARK)
    e = text.find(END_MARK)
    if b >= 0 and e > b:
        text = text[:b] + section + text[e + len(END_MARK):]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    tmp = path + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    sys.exit(main())
