# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the results of tools/bench (and of tools/soak) into the Markdown tables of
docs/PERFORMANCE.md, with the goals checked.

    python3 bench/py/report.py [--desktop results.json] [--native gbench.json]
                               [--callgrind DIR] [--soak soak.json]
"""

import argparse
import glob
import json
import math
import os
import re
import statistics
import sys

LABELS = {"mev": "mev", "bare-webkit": "bare WebKitGTK window",
          "bare-webkit-mev": "bare WebKitGTK window, mev's engine settings",
          "chromium": "Chromium --app"}
# The programs of the start-up tables, in their order.
STARTERS = ("mev", "bare-webkit", "bare-webkit-mev", "chromium")
MB = 1024  # kB per MB


def mb(kb):
    return "–" if kb is None else f"{kb / MB:.1f}"


def ratio(a, b):
    return "–" if not a or not b else f"{a / b:.2f}"


def ok(flag):
    return "met" if flag else "**not met**"


def table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def machine(d):
    m = d["machine"]
    return (f"Machine: {m['nproc']} × {m['cpu']}, {m['memory_gib']} GiB, Linux {m['kernel']}; "
            f"WebKitGTK {m['webkitgtk']}; {m['chromium']}. Xvfb, no GPU, "
            f"WEBKIT_DISABLE_DMABUF_RENDERER=1 for both WebKit programs.")


def memory_section(d):
    progs = d["programs"]
    rows = []
    mev = progs.get("mev", {}).get("memory", {}).get("total", {})
    for label in ("mev", "bare-webkit", "chromium"):
        if label not in progs:
            continue
        m = progs[label]["memory"]
        t = m["total"]
        rows.append([LABELS[label], m["count"], mb(t["rss"]), mb(t["pss"]),
                     mb(t.get("footprint")), ratio(mev.get("pss"), t["pss"]),
                     ratio(mev.get("footprint"), t.get("footprint"))])
    after = progs.get("mev", {}).get("memory_after_messages")
    if after:
        t = after["total"]
        rows.insert(1, ["mev, after the latency test's messages (sounds played)", after["count"],
                        mb(t["rss"]), mb(t["pss"]), mb(t.get("footprint")), "", ""])
    out = ["### Memory with the web client loaded and logged in", "",
           table(["program", "processes", "RSS MB", "PSS MB", "footprint MB",
                  "mev/this (PSS)", "mev/this (footprint)"], rows), ""]
    states = []
    for label, key, state in MEMORY_STATES:
        m = progs.get(label, {}).get(key)
        if not m:
            continue
        t = m["total"]
        states.append([LABELS[label], state, m["count"], mb(t["pss"]), mb(t.get("footprint"))])
    if states:
        out += ["By state of the window (unique pages: every resident page of the program's "
                "processes counted once, the footprint):", "",
                table(["program", "window", "processes", "PSS MB", "unique pages MB"], states),
                ""]
    per = []
    for label in ("mev", "bare-webkit", "chromium"):
        if label not in progs:
            continue
        kinds = progs[label]["memory"].get("kinds", {})
        for kind, k in sorted(kinds.items(), key=lambda kv: -kv[1]["rss"]):
            n = k["count"]
            per.append([LABELS[label], kind + (f" ×{n}" if n > 1 else ""), mb(k["rss"]),
                        mb(k["pss"]), mb(k.get("footprint"))])
    out += ["By process (the footprint of a row counts the pages its processes share with other "
            "rows again):", "",
            table(["program", "process", "RSS MB", "PSS MB", "footprint MB"], per), ""]
    return out


MEMORY_STATES = [
    ("mev", "memory", "shown"),
    ("mev", "memory_just_closed", "closed a few seconds ago"),
    ("mev", "memory_hidden", "closed for over a minute, after a show"),
    ("mev", "memory_never_shown", "never shown (started with --hidden)"),
    ("mev", "memory_shown_again", "shown, started again with the session kept"),
    ("bare-webkit", "memory", "shown, no spell checking"),
    ("bare-webkit", "memory_spelling", "shown, spell checking with mev's dictionaries"),
    ("bare-webkit", "memory_mev_settings",
     "shown, mev's engine settings (sandbox, caches), no spell checking"),
    ("bare-webkit", "memory_mev_settings_spelling",
     "shown, mev's engine settings and dictionaries"),
    ("chromium", "memory", "shown"),
]


def idle_rows(d):
    progs = d["programs"]
    cases = [("mev", "idle", "window shown"),
             ("mev", "idle_closing", "first 30 s after closing (the engine's one-time clean-up)"),
             ("mev", "idle_releasing",
              "30–75 s after closing (the dictionaries and X images let go at one minute)"),
             ("mev", "idle_hidden", "window closed (background), from 75 s after closing"),
             ("mev", "idle_native", "window closed, web client's own polling paused"),
             ("mev", "idle_never_shown", "window never shown (--hidden)"),
             ("bare-webkit", "idle", "web client only, no feed polling"),
             ("chromium", "idle", "web client + page polls the feed every 3 s")]
    rows = []
    chromium = progs.get("chromium", {}).get("idle")
    for label, key, state in cases:
        i = progs.get(label, {}).get(key)
        if not i:
            continue
        req = i.get("requests", {})
        minutes = i["seconds"] / 60
        client = req.get("/api/rooms", 0) + req.get("/api/rooms/general/messages", 0)
        versus = (f"{ratio(i['cpu_share'], chromium['cpu_share'])} / "
                  f"{ratio(i['wakeups_per_s'], chromium['wakeups_per_s'])}") if chromium else "–"
        rows.append([LABELS[label], state, f"{i['cpu_share'] * 100:.3f}",
                     f"{i['cpu_share'] * 60:.2f}", f"{i['wakeups_per_s']:.1f}",
                     f"{i['wakeups_per_s'] * 60:.0f}", versus,
                     f"{req.get('/api/activity', 0) / minutes:.1f}",
                     f"{req.get('/api/health', 0) / minutes:.1f}",
                     f"{client / minutes:.1f}"])
    return rows


def wakeups_of(process):
    """Wakeups of one process's threads (runs before the split counted every switch)."""
    return process["wakeups"] if "wakeups" in process else process["switches"]


def idle_section(d):
    seconds = d["settings"]["idle_seconds"]
    out = [f"### Idle with a session ({seconds:g} s windows)", "",
           table(["program", "state", "CPU % of one core", "CPU s/min", "wakeups/s",
                  "wakeups/min", "CPU / wakeups × Chromium", "feed polls/min",
                  "health probes/min", "web client requests/min"], idle_rows(d)), ""]
    # Where mev's wakeups come from.
    rows = []
    for key, state in (("idle_closing", "first 30 s closed"),
                       ("idle_releasing", "30–75 s closed"),
                       ("idle_hidden", "window closed"),
                       ("idle_never_shown", "never shown"),
                       ("idle_native", "web client paused")):
        i = d["programs"].get("mev", {}).get(key)
        if not i:
            continue
        for kind, v in sorted(i["processes"].items(), key=lambda kv: -wakeups_of(kv[1])):
            if not wakeups_of(v) and not v["cpu_s"]:
                continue
            threads = ", ".join(f"{n} {c / i['seconds']:.1f}" for n, c in
                                sorted(v.get("threads", {}).items(), key=lambda kv: -kv[1])[:4])
            busiest = ", ".join(f"{n} {c / i['seconds'] * 100:.3f}" for n, c in
                                sorted(v.get("thread_cpu_s", {}).items(),
                                       key=lambda kv: -kv[1])[:3]) or "–"
            rows.append([state, kind, f"{v['cpu_s'] / i['seconds'] * 100:.3f}",
                         f"{wakeups_of(v) / i['seconds']:.1f}", threads, busiest])
    if rows:
        out += ["mev's processes (CPU from the scheduler's run time; wakeups/s: a thread put to "
                "sleep and woken, preemptions not counted; busiest threads):", "",
                table(["state", "process", "CPU %", "wakeups/s", "threads (wakeups/s)",
                       "threads (CPU %)"], rows), ""]
    return out


def native_section(native, callgrind):
    out = ["### Native cost of one poll (controller on the fake platform)", ""]
    rows = {}
    names = {"BM_PollEmptyPage": "empty-page", "BM_PollOneMessage": "one-message",
             "BM_PollFullBacklogPage": "backlog-page-100"}
    if native:
        for b in native.get("benchmarks", []):
            key = names.get(b["name"])
            if key:
                rows.setdefault(key, {})["cpu_us"] = b["cpu_time"] / 1000 \
                    if b.get("time_unit") == "ns" else b["cpu_time"]
            if b["name"] == "BM_IdlePeriodOf3Seconds":
                rows.setdefault("3-second idle period (poll + probes)", {})["cpu_us"] = \
                    b["cpu_time"] / 1000 if b.get("time_unit") == "ns" else b["cpu_time"]
    if callgrind:
        for key, value in callgrind.items():
            rows.setdefault(key, {})["instructions"] = value
    what = {"empty-page": "answer without events (the steady state)",
            "one-message": "one new message: notification, sound, unread count",
            "backlog-page-100": "a full page of 100 events (drain after an outage)",
            "3-second idle period (poll + probes)": "3 s of mev's timers: feed poll and "
                                                    "health probes"}
    table_rows = []
    for key, v in rows.items():
        table_rows.append([what.get(key, key),
                           f"{v['cpu_us']:.1f}" if "cpu_us" in v else "–",
                           f"{v['instructions']:,.0f}" if "instructions" in v else "–"])
    out += [table(["poll", "CPU µs (Google Benchmark)", "instructions (callgrind)"],
                  table_rows), ""]
    return out


def callgrind_counts(folder):
    counts = {}
    polls = {}
    path = os.path.join(folder, "counts.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    polls[parts[0]] = int(parts[1])
    for name in glob.glob(os.path.join(folder, "callgrind.out*")):
        with open(name) as f:
            text = f.read()
        m = re.search(r"Client Request: (\S+)", text)
        t = re.search(r"^totals: (\d+)", text, re.M)
        if m and t and polls.get(m.group(1)):
            counts[m.group(1)] = int(t.group(1)) / polls[m.group(1)]
    return counts


def latency_section(d):
    lat = d.get("latency")
    if not lat or "median_s" not in lat:
        return []
    return [f"### Message posted → notification shown by dunst (window closed, "
            f"{lat['messages']} messages)", "",
            table(["median s", "90th percentile s", "max s", "min s", "shown",
                   "in dunstctl history"],
                  [[f"{lat['median_s']:.2f}", f"{lat['p90_s']:.2f}", f"{lat['max_s']:.2f}",
                    f"{lat['min_s']:.2f}", f"{lat['shown']}/{lat['messages']}",
                    f"{lat['in_dunst_history']}/{lat['messages']}"]]), ""]


def fmt(v):
    return "–" if v is None or (isinstance(v, float) and math.isnan(v)) else f"{v:.2f}"


def warm_median(d, label, key="web_client_s"):
    values = [w[key] for w in d.get("warm_starts", {}).get(label, [])
              if w.get(key) is not None]
    return statistics.median(values) if values else None


STEPS = [("port_held_s", "tunnel's port held by mev"),
         ("ssh_started_s", "SSH client started"),
         ("forward_listening_s", "forward listening"),
         ("program_started_s", "program started"),
         ("first_healthy_probe_s", "first healthy probe answered"),
         ("client_requested_s", "web client asked for"),
         ("client_on_screen_s", "web client on screen")]


def startup_section(d):
    rows = []
    for label in STARTERS:
        cold = d["programs"].get(label, {}).get("cold_start")
        warm = d.get("warm_starts", {}).get(label, [])
        if not cold and not warm:
            continue
        wc = [w["web_client_s"] for w in warm]
        wp = [w["connection_page_s"] for w in warm if w["connection_page_s"] is not None]
        rows.append([LABELS[label], fmt(cold.get("connection_page_s")) if cold else "–",
                     fmt(cold["web_client_s"]) if cold else "–",
                     fmt(statistics.median(wp)) if wp else "–",
                     fmt(statistics.median(wc)) if wc else "–",
                     f"{fmt(min(wc))}–{fmt(max(wc))} ({len(wc)})" if wc else "–",
                     statistics.median(wc) if wc else None])
    mev_warm = rows[0][-1] if rows and rows[0][0] == "mev" else None
    for row in rows:
        row[-1] = ratio(mev_warm, row[-1]) if row[-1] else "–"
    out = ["### Start-up: seconds from exec (of mev, or of the SSH client that the others are "
           "given) to the page on screen", "",
           table(["program", "first start: connection page", "first start: web client",
                  "warm median: connection page", "warm median: web client",
                  "warm range: web client (starts)", "mev/this (warm web client)"], rows), ""]
    steps = []
    for key, name in STEPS:
        row = [name]
        for label in STARTERS:
            vals = [w.get("steps", {}).get(key) for w in d.get("warm_starts", {}).get(label, [])]
            vals = [v for v in vals if v is not None]
            row.append(f"{statistics.median(vals):.3f}" if vals else "–")
        steps.append(row)
    # The wait between two steps, as the median of each start's own difference.
    for later, earlier, name in (("first_healthy_probe_s", "forward_listening_s",
                                  "forward listening → first healthy probe answered"),
                                 ("client_on_screen_s", "forward_listening_s",
                                  "forward listening → web client on screen")):
        row = [name]
        for label in STARTERS:
            diffs = [w["steps"][later] - w["steps"][earlier]
                     for w in d.get("warm_starts", {}).get(label, [])
                     if w.get("steps", {}).get(later) is not None
                     and w.get("steps", {}).get(earlier) is not None]
            row.append(f"{statistics.median(diffs):.3f}" if diffs else "–")
        steps.append(row)
    out += ["Step by step, warm medians (s after exec; the other programs are started the "
            "moment their forward listens):", "",
            table(["step"] + [LABELS[label] for label in STARTERS], steps), ""]
    return out


def show_section(d):
    mev = d["programs"].get("mev", {})
    rows = []
    for key, state in (("show_after_a_minute", "closed for over a minute (dictionaries let go)"),
                       ("show_again", "closed a moment ago (dictionaries held)")):
        r = mev.get(key)
        if not r:
            continue
        rows.append([state, fmt(r["window_visible_s"]),
                     ", ".join(f"{v:.0f}" for v in r["longest_ms"]), r["over_50ms"]])
    if not rows:
        return []
    return ["### Shown from the tray: mev's main thread in the 4 s after the request", "",
            table(["window was", "request → window mapped s",
                   "longest stretches without a pause ms", "stretches over 50 ms"], rows), ""]


def goals_section(d):
    progs = d["programs"]
    mev = progs.get("mev", {})
    bare = progs.get("bare-webkit", {})
    rows = []
    mw = warm_median(d, "mev")
    for label, name in (("bare-webkit", "the bare window with its own tunnel"),
                        ("bare-webkit-mev", "the bare window with mev's engine settings")):
        bw = warm_median(d, label)
        if mw and bw:
            rows.append([f"exec → web client, warm: mev ≤ 1.05 × {name}",
                         f"{mw:.3f} vs {bw:.3f} s: {mw / bw:.2f} ×", ok(mw <= 1.05 * bw)])
    mc, bc = (p.get("cold_start", {}).get("web_client_s") for p in (mev, bare))
    if mc and bc:
        rows.append(["exec → web client, first start: mev ≤ 1.05 × the bare window",
                     f"{mc:.3f} vs {bc:.3f} s: {mc / bc:.2f} ×", ok(mc <= 1.05 * bc)])

    def unique(p, key):
        return (p.get(key) or {}).get("total", {}).get("footprint")
    plain, spelled = unique(bare, "memory"), unique(bare, "memory_spelling")
    # Like with like: the bare window with mev's engine settings (the sandbox's processes are
    # counted in both), beside the rows against its defaults.
    alike, alike_spelled = (unique(bare, "memory_mev_settings"),
                            unique(bare, "memory_mev_settings_spelling"))
    # The bare window's runs with dictionaries find the session kept from its first run; mev's
    # first start has the login typed into a fresh profile. Shown, mev is compared in the same
    # state where it was measured so (the first start's figure is in the memory section).
    shown = "memory_shown_again" if unique(mev, "memory_shown_again") else "memory"
    shown_state = "window shown, session kept" if shown != "memory" else "window shown"
    for key, state, against, name in (
            ("memory_never_shown", "window never shown", plain, "bare (no spell checking)"),
            ("memory_hidden", "window closed for a minute", plain, "bare (no spell checking)"),
            (shown, shown_state, spelled, "bare with the same dictionaries"),
            ("memory_never_shown", "window never shown", alike,
             "bare with mev's engine settings (no spell checking)"),
            ("memory_hidden", "window closed for a minute", alike,
             "bare with mev's engine settings (no spell checking)"),
            (shown, shown_state, alike_spelled,
             "bare with mev's engine settings and dictionaries")):
        m = unique(mev, key)
        if m is None or against is None:
            continue
        diff = (m - against) / MB
        rows.append([f"unique pages, {state}: ≤ {name} + 5 MB",
                     f"{m / MB:.1f} vs {against / MB:.1f} MB: {diff:+.1f} MB", ok(diff <= 5)])
    for key, state in (("idle_hidden", "window closed after a show"),
                       ("idle_never_shown", "window never shown")):
        i = mev.get(key)
        if not i:
            continue
        rows.append([f"idle, {state}: ≤ 4 wakeups/s over the whole tree",
                     f"{i['wakeups_per_s']:.1f}/s", ok(i["wakeups_per_s"] <= 4)])
        rows.append([f"idle, {state}: CPU ≤ 0.1 % of one core",
                     f"{i['cpu_share'] * 100:.3f} %", ok(i["cpu_share"] <= 0.001)])
    if not rows:
        return []
    return ["### Goals", "", table(["goal", "measured", ""], rows), ""]


def soak_section(s):
    g = s["growth"]
    cov = s["coverage"]
    notes = s["notifications"]
    out = [f"### Soak: {s['polls']} polls in {s['duration_s'] / 60:.1f} min", "",
           f"Feed answers: {', '.join(f'{k}: {v}' for k, v in sorted(s['feed_statuses'].items()))}"
           f"; {s['rounds']} backlogs drained one event per page, {s['injected_failures']} "
           f"injected failed answers, {s['expiries']} expired sessions each followed by a new "
           f"login through the web client.", ""]
    rows = [["total (all processes)", fmt_kb(g.get("rss_kb_per_1000_polls")),
             fmt_kb(g.get("pss_kb_per_1000_polls")), fmt_kb(g.get("footprint_kb_per_1000_polls"))]]
    for kind in sorted(g.get("rss_kb_per_1000_polls_by_process", {})):
        rows.append([kind, fmt_kb(g["rss_kb_per_1000_polls_by_process"].get(kind)),
                     fmt_kb(g["pss_kb_per_1000_polls_by_process"].get(kind)),
                     fmt_kb(g.get("footprint_kb_per_1000_polls_by_process", {}).get(kind))])
    first = s["samples"][0]
    last = s["samples"][-1]
    out += ["Memory growth (least-squares slope after the warm-up, kB per 1,000 polls):", "",
            table(["process", "RSS", "PSS", "footprint"], rows), "",
            f"First sample: RSS {mb(first['total']['rss'])} MB, footprint "
            f"{mb(first['total'].get('footprint'))} MB; last: RSS {mb(last['total']['rss'])} MB, "
            f"footprint {mb(last['total'].get('footprint'))} MB.", ""]
    fds, threads = g.get("mev_fds", {}), g.get("mev_threads", {})
    out += [f"Open file descriptors of mev: first {fds.get('first')}, last {fds.get('last')}, "
            f"range {fds.get('min')}–{fds.get('max')} (after the warm-up: "
            f"{fds.get('after_warmup')}); threads {threads.get('min')}–{threads.get('max')}.", "",
            f"Delivery: {cov['posted']} events posted, {cov['covered']} covered by the feed "
            f"requests' `after` values, {cov['duplicates']} twice, {cov['missing_count']} "
            f"missing, in order: {'yes' if cov['in_order'] else 'no'}, irregular steps: "
            f"{cov['problem_count']}; notifications: {notes['shown_once']} shown once, "
            f"{notes['shown_twice_or_more']} more often, {notes['not_shown']} never.", ""]
    return out


def feel_section(f):
    out = []
    burst = f.get("burst")
    if burst:
        out += [f"### A burst of {burst['messages']} messages in 10 s, window closed", "",
                table(["UI process CPU", "idle rate", "per message (idle taken off)",
                       "feed requests", "dunst shows afterwards"],
                      [[f"{burst['cpu_s']:.2f} s in {burst['seconds']:.1f} s",
                        f"{burst['idle_cpu_per_s'] * 1000:.1f} ms/s",
                        f"{burst['per_message_ms']:.3f} ms",
                        str(burst['feed_requests']),
                        str(burst.get('dunst_displayed', '–'))]]), "",
                f"Goal: at most 0.5 ms per message: {ok(burst['per_message_ms'] <= 0.5)}.", ""]
    downloads = f.get("downloads")
    if downloads:
        rows = [[str(i + 1), mb(r["rest_kb"]), mb(r["peak_kb"]),
                 f"{(r['peak_kb'] - r['rest_kb']) / 1024:+.1f}", mb(r["after_kb"])]
                for i, r in enumerate(downloads)]
        worst = max(r["peak_kb"] - r["rest_kb"] for r in downloads) / 1024
        out += ["### 20 MiB downloads through the save dialog, one after another", "",
                table(["download", "UI process RSS before MB", "peak MB", "peak − before MB",
                       "3 s after MB"], rows), "",
                f"Goal: peak within 5 MB of rest: {ok(worst <= 5)} (worst {worst:+.1f} MB).", ""]
    return out


def fmt_kb(v):
    return "–" if v is None else f"{v:+.0f}"


def main():
    parser = argparse.ArgumentParser(prog="report.py")
    parser.add_argument("--desktop")
    parser.add_argument("--native")
    parser.add_argument("--callgrind")
    parser.add_argument("--soak")
    parser.add_argument("--feel")
    args = parser.parse_args()
    out = []
    if args.desktop:
        with open(args.desktop) as f:
            d = json.load(f)
        out += [machine(d), ""]
        out += memory_section(d) + idle_section(d)
    native = None
    if args.native and os.path.exists(args.native):
        with open(args.native) as f:
            native = json.load(f)
    cg = callgrind_counts(args.callgrind) if args.callgrind else {}
    if native or cg:
        out += native_section(native, cg)
    if args.desktop:
        out += (latency_section(d) + startup_section(d) + show_section(d) +
                goals_section(d))
    if args.soak:
        with open(args.soak) as f:
            out += soak_section(json.load(f))
    if args.feel and os.path.exists(args.feel):
        with open(args.feel) as f:
            out += feel_section(json.load(f))
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
