#!/usr/bin/env python3
"""Turns the samples of bench-client.exe and bench-loadgen into the table
(markdown, on stdout) and results.json. With --check, exits 1 when a figure
or its baseline has no sample, or a measuring program reported an error."""

import argparse
import datetime
import json
import math
import os
import platform
import statistics
import subprocess
import sys

# DLLs every Windows installation has; anything else would have to ship.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "oleaut32.dll", "ws2_32.dll", "wsock32.dll",
    "mswsock.dll", "msvcrt.dll", "advapi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll", "shlwapi.dll",
    "uxtheme.dll", "ntdll.dll", "ucrtbase.dll", "imm32.dll", "winmm.dll", "version.dll", "psapi.dll",
}

MIB = 1024.0 * 1024.0


def is_system_dll(name):
    lower = name.lower()
    return lower in SYSTEM_DLLS or lower.startswith("api-ms-win-")


def read_samples(paths):
    samples, pairs, notes, errors, meta = {}, {}, [], [], {}
    for path in paths:
        if not path or not os.path.exists(path):
            errors.append(f"no output file {path}")
            continue
        with open(path, encoding="utf-8", errors="replace") as stream:
            for line in stream:
                line = line.strip()
                if not line.startswith("{"):
                    continue
                try:
                    record = json.loads(line)
                except json.JSONDecodeError:
                    errors.append(f"unreadable line in {os.path.basename(path)}: {line[:80]}")
                    continue
                if "id" in record:
                    samples.setdefault((record["id"], record["who"]), []).append(float(record["value"]))
                    if "pair" in record:
                        pairs.setdefault((record["id"], record["who"]), {})[int(record["pair"])] = float(record["value"])
                elif "note" in record:
                    notes.append(f"{record['note']}: {record['text']}")
                elif "error" in record:
                    errors.append(record["error"])
                elif "meta" in record:
                    meta[record["meta"]] = record["value"]
    return samples, pairs, list(dict.fromkeys(notes)), errors, meta


def median_interval(values, level=0.95):
    """The distribution-free interval for the median from the order statistics:
    [x(k), x(n+1-k)] with the largest k for which P(Binomial(n, 1/2) < k) is at
    most (1 - level) / 2. Its coverage, 1 - 2 P(B < k), is at least the level.
    None when there are too few values for any k (n < 6 at 95%)."""
    ordered = sorted(values)
    n = len(ordered)
    below, k = 0.0, 0
    while True:
        below_next = below + math.comb(n, k) / 2 ** n  # P(B <= k)
        if below_next > (1 - level) / 2:
            break
        below, k = below_next, k + 1
    if k == 0:
        return None
    return ordered[k - 1], ordered[n - k], 1 - 2 * below


def paired(own, base):
    """Per pair the ratio own / base; their median and its 95% interval."""
    if not own or not base:
        return None
    ratios = [own[i] / base[i] for i in sorted(own.keys() & base.keys()) if base[i] > 0]
    if not ratios:
        return None
    interval = median_interval(ratios)
    return {"n": len(ratios), "median": statistics.median(ratios), "low": interval and interval[0],
            "high": interval and interval[1], "coverage": interval and interval[2], "ratios": ratios}


def pe_imports(objdump, exe):
    output = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in output.splitlines() if "DLL Name:" in line]


def summary(values):
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values),
            "samples": values}


def ratio_text(ratio, pairing):
    if ratio is None:
        return "—"
    if not pairing:
        return f"{ratio:.2f}×"
    if pairing["low"] is None:
        return f"{ratio:.2f}× ({pairing['n']} pairs, too few for an interval)"
    return f"{ratio:.2f}× [{pairing['low']:.2f}–{pairing['high']:.2f}], {pairing['n']} pairs"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client-raw", required=True)
    parser.add_argument("--server-raw", required=True)
    parser.add_argument("--client-exe", required=True)
    parser.add_argument("--baseline-exe", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--tick-ms", type=float, required=True, help="CPU time resolution")
    parser.add_argument("--mode", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--load-before", default="")
    parser.add_argument("--out", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--only", choices=["client", "server"], help="one side's figures alone, without the other's raw file")
    args = parser.parse_args()

    raw = {"client": [args.client_raw], "server": [args.server_raw]}.get(args.only, [args.client_raw, args.server_raw])
    samples, pairs, notes, errors, meta = read_samples(raw)
    tick = args.tick_ms
    idle_s = meta.get("idle_seconds", "?")

    # Whole-file figures, read here rather than measured.
    for exe, who in ((args.client_exe, "client"), (args.baseline_exe, "baseline")):
        if os.path.exists(exe):
            samples[("exe_bytes", who)] = [float(os.path.getsize(exe))]
    imports = []
    if os.path.exists(args.client_exe):
        try:
            imports = pe_imports(args.objdump, args.client_exe)
            samples[("foreign_dlls", "client")] = [float(sum(not is_system_dll(d) for d in imports))]
        except (OSError, subprocess.CalledProcessError) as failure:
            errors.append(f"objdump: {failure}")

    # id, who-of-baseline, title, unit scale, unit, target kind, target value, target text
    # An id is "figure#who" (who defaults to the client or the server); "~name" after it
    # tells apart two rows of one figure against different baselines.
    # kinds: ratio_le, ratio_ge (median / baseline median), le, lt, ge, near (|x - value| <= 2 ticks),
    # sync_bound (median <= 2 × baseline median + 5 ms), paired_ratio_le (median of the ratios
    # within pairs, shown with its 95% interval), paired (the same, no target)
    # The machine's own latency under the same open-loop load: a server that
    # answers every read at once, measured in the same run.
    FLOOR = "server.floor_p99_ms.c1000#floor"
    figures = [
        # Start-up against the baseline that makes the client's start-up calls (OLE, Winsock,
        # config.ini, the connect) in the client's order, so that the ratio is the window layer's.
        ("startup_ms", "baseline_calls",
         "Start-up to painted login window (baseline making the client's start-up calls)", 1, "ms",
         "paired_ratio_le", 1.10, "≤ 1.10×"),
        ("startup_ms~bare", "baseline", "… against the bare baseline (the window only, as before)", 1, "ms", "paired",
         None, "—"),
        ("startup_ms#baseline_calls~calls", "baseline", "… what the calls cost: baseline with the calls against the bare one",
         1, "ms", "paired", None, "—"),
        # The headline isolates the layer's own cost: its baseline reads the reply on a socket
        # message and creates the confirmation window's controls, as the client must.
        ("roundtrip_ms", "baseline_async_controls",
         "Login round trip to confirmation window (baseline with the same controls)", 1, "ms", "ratio_le", 1.2, "≤ 1.2×"),
        ("roundtrip_ms~bare", "baseline", "… against the bare baseline (blocking recv, one empty window)",
         1, "ms", None, None, "—"),
        ("roundtrip_ms#baseline_async", None, "… bare baseline reading the reply on a socket message", 1, "ms", None, None, "—"),
        ("idle_cpu_ms.login", "baseline", f"Idle CPU, login window (ms per {idle_s} s)", 1, "ms", "le", tick, f"≤ {tick:g} ms (1 tick)"),
        ("idle_cpu_ms.login#baseline_no_focus", None, f"… baseline with no focus, so no blinking caret (ms per {idle_s} s)", 1, "ms", None, None, "—"),
        ("idle_cpu_ms.confirm", None, f"Idle CPU, confirmation window open (ms per {idle_s} s)", 1, "ms", "le", tick, f"≤ {tick:g} ms (1 tick)"),
        ("idle_cpu_ms.box", None, f"Idle CPU, rejection box open (ms per {idle_s} s)", 1, "ms", "le", tick, f"≤ {tick:g} ms (1 tick)"),
        ("idle_cpu_ms.hidden", None, f"Idle CPU, no window after confirmation (ms per {idle_s} s)", 1, "ms", "le", tick, f"≤ {tick:g} ms (1 tick)"),
        ("cpu_check_ms#baseline", None, "Check of the CPU reading: 300 ms burnt, read as", 1, "ms", "near", 300, f"300 ± {2 * tick:g} ms"),
        ("peak_working_set_bytes", "baseline", "Peak working set", MIB, "MiB", "ratio_le", 1.2, "≤ 1.2×"),
        ("private_bytes", "baseline", "Private bytes", MIB, "MiB", "ratio_le", 1.2, "≤ 1.2×"),
        ("exe_bytes", "baseline", "Executable size, five images included", MIB, "MiB", "le", 2.5 * MIB, "≤ 2.5 MiB"),
        ("foreign_dlls", None, "Imported DLLs that are not system DLLs", 1, "", "le", 0, "0"),
        ("server.logins_per_s.c1", None, "Exam server logins/s, 1 connection (closed loop)", 1, "/s", None, None, "— (round-trip bound)"),
        ("server.logins_per_s.c100", None, "Exam server logins/s, 100 connections", 1, "/s", "ge", 20000, "≥ 20,000"),
        ("server.logins_per_s.c1000", None, "Exam server logins/s, 1,000 connections", 1, "/s", "ge", 20000, "≥ 20,000"),
    ]
    rate = meta.get("server_rate", "?")
    for count in (1, 100, 1000):
        label = f"{count:,} connection" + ("s" if count > 1 else "")
        figures.append((f"server.latency_p50_ms.c{count}", None, f"Reply latency p50, {label}, {rate:g} logins/s offered"
                        if isinstance(rate, (int, float)) else f"Reply latency p50, {label}", 1, "ms", None, None, "—"))
        target = ("lt", 2, "< 2 ms") if count == 1000 else (None, None, "—")
        figures.append((f"server.latency_p99_ms.c{count}", None, f"Reply latency p99, {label}, {rate:g} logins/s offered"
                        if isinstance(rate, (int, float)) else f"Reply latency p99, {label}", 1, "ms", *target))
        if count == 1000:
            figures.append((f"server.latency_p99_ms.c{count}~floor", FLOOR,
                            "… against this machine's floor: a server that answers at once, same load, same run",
                            1, "ms", None, None, "—"))
    for count in (1, 100, 1000):
        figures.append((f"server.saturated_p99_ms.c{count}", None,
                        f"Reply latency p99 at saturation (closed loop), {count:,} conn.", 1, "ms", None, None, "—"))
    for count in (1, 100, 1000):
        figures.append((f"server.foreign_cpu_percent.c{count}", None,
                        f"CPU taken by other programs during the {count:,}-connection runs", 1, "%", None, None, "—"))
    # Durable before "1": the same load with syncing off is the baseline; the
    # disk's own fdatasync p99, measured in the same run, bounds the accepted p99.
    figures.append(("server.durable_logins_per_s.c1000", "server_unsynced",
                    "Logins/s, 1,000 conn., each synced before its \"1\" (baseline: syncing off)",
                    1, "/s", "ratio_ge", 0.5, "≥ 0.5×"))
    figures.append(("server.logins_per_sync.c1000", None, "Logins per fdatasync, 1,000 connections",
                    1, "", "ge", 20, "≥ 20"))
    figures.append(("server.accepted_p99_ms.c1000", "disk",
                    f"Accepted-login p99, 1,000 conn., {rate:g}/s offered (baseline: the disk's fdatasync p99 over as long)"
                    if isinstance(rate, (int, float)) else "Accepted-login p99 (baseline: the disk's fdatasync p99)",
                    1, "ms", "sync_bound", None, "≤ 2× + 5 ms"))
    figures.append(("server.accepted_p99_ms.c1000~ideal", "ideal_group_commit",
                    "… against ideal group commit on the same disk: lines due at the same pace, synced in groups "
                    "by a loop that does nothing else", 1, "ms", "ratio_le", 1.10, "≤ 1.10×"))
    # The build before the audit log's typed columns and chain, in the same reps, the order alternating.
    if any(who == "server_before" for (_, who) in samples) or args.mode == "full":
        figures.append(("server.durable_logins_per_s.c1000#server_now~before", "server_before",
                        "Logins/s, 1,000 conn., synced, this build against the build before the typed, chained "
                        "audit log (alternating in every rep)", 1, "/s", "ratio_ge", 0.90, "≥ 0.90×"))
        figures.append(("server.accepted_p99_ms.c1000#server_now~before", "server_before",
                        "Accepted-login p99, same runs, this build against the build before", 1, "ms", None, None, "—"))
    figures.append(("server.accepted_p99_ms.c1000~floor", FLOOR, "… against this machine's floor (same load, same run)",
                    1, "ms", None, None, "—"))
    figures.append(("server.rejected_p99_ms.c1000", FLOOR,
                    f"Rejected-login p99, 1,000 conn., {rate:g}/s offered" if isinstance(rate, (int, float))
                    else "Rejected-login p99", 1, "ms", None, None, "— (as before; baseline: the floor)"))
    # The board: its cost to the logins, side by side with the board off in alternating runs.
    figures += [
        ("server.board_logins_per_s", "board_off", "Logins/s, 1,000 workstations, board on with 10 readers (baseline: board off)",
         1, "/s", "ratio_ge", 0.90, "≥ 0.90×"),
        ("server.board_p99_ms", "board_off", "Reply latency p99, same runs (baseline: board off)", 1, "ms", "ratio_le", 1.10,
         "≤ 1.10×"),
        ("server.board_update_p99_ms", None, "Board update latency p99 (login reply to its row at a reader)", 1, "ms", "lt",
         1000, "< 1,000 ms"),
        ("server.board_bytes_per_candidate", None, "Board memory per candidate (board on minus off, 1,000 candidates)", 1024,
         "KiB", None, None, "— (reported)"),
        # The rooms: 40 rooms of 50, a reader on each room's own push channel, against the board off.
        ("server.rooms_logins_per_s", "board_off",
         "Logins/s, 2,000 workstations in 40 rooms of 50, a reader per room (baseline: board off)", 1, "/s", "ratio_ge",
         0.90, "≥ 0.90×"),
        ("server.rooms_p99_ms", "board_off", "Reply latency p99, same runs (baseline: board off)", 1, "ms", "ratio_le",
         1.10, "≤ 1.10×"),
        ("server.rooms_update_p99_ms", None, "Room update latency p99, worst room (login reply to its seat at the room's reader)",
         1, "ms", "lt", 1000, "< 1,000 ms"),
    ]
    figures.append(("server.idle_bytes_per_conn", None,
                    f"Exam server memory per idle connection ({meta.get('server_idle_connections', '?'):,} open)"
                    if isinstance(meta.get("server_idle_connections"), (int, float)) else
                    "Exam server memory per idle connection", 1024, "KiB", "le", 8192, "≤ 8 KiB"))

    if args.only == "client":
        figures = [figure for figure in figures if not figure[0].startswith("server.")]
    elif args.only == "server":
        figures = [figure for figure in figures if figure[0].startswith("server.")]

    rows, results, missing = [], [], []
    for fid, baseline_who, title, scale, unit, kind, target, target_text in figures:
        key, _, who = fid.partition("~")[0].partition("#")
        who = who or ("server" if key.startswith("server.") else "client")
        own = summary(samples.get((key, who), []))
        # A baseline is the same figure of another "who", or "figure#who" of another figure.
        base_key, _, base_who = baseline_who.rpartition("#") if baseline_who else ("", "", "")
        base = summary(samples.get((base_key or key, base_who), [])) if baseline_who else None
        if own is None:
            missing.append(fid)
        if baseline_who and base is None:
            missing.append(f"{fid} (baseline)")
        ratio_of_medians = own["median"] / base["median"] if own and base and base["median"] else None
        ratio = ratio_of_medians
        pairing = None
        if kind in ("paired_ratio_le", "paired"):
            pairing = paired(pairs.get((key, who)), pairs.get((base_key or key, base_who)))
            ratio = pairing["median"] if pairing else None
            if pairing is None or pairing["low"] is None:
                missing.append(f"{fid} (paired ratio and its interval)")
        met = None
        if own and kind:
            value = own["median"]
            if kind in ("ratio_le", "paired_ratio_le"):
                met = ratio is not None and ratio <= target
            elif kind == "ratio_ge":
                met = ratio is not None and ratio >= target
            elif kind == "sync_bound":
                met = base is not None and value <= 2 * base["median"] + 5
            elif kind == "le":
                met = value <= target
            elif kind == "lt":
                met = value < target
            elif kind == "ge":
                met = value >= target
            elif kind == "near":
                met = abs(value - target) <= 2 * tick
        stable = "ratio" if kind in ("ratio_le", "ratio_ge", "paired_ratio_le", "paired") else "absolute"

        def show(number):
            if number is None:
                return "—"
            scaled = number / scale
            if abs(scaled) >= 1000:
                return f"{scaled:,.0f}"
            if abs(scaled) >= 100:
                return f"{scaled:.0f}"
            if abs(scaled) >= 10:
                return f"{scaled:.1f}"
            return f"{scaled:.2f}" if scaled else "0"

        unit_text = unit if unit in ("/s", "%") else (f" {unit}" if unit else "")
        rows.append([
            title,
            show(own["median"]) + unit_text if own else "MISSING",
            f"{show(own['min'])}–{show(own['max'])}" if own else "—",
            show(base["median"]) + unit_text if base else "—",
            ratio_text(ratio, pairing),
            target_text,
            {True: "yes", False: "**no**", None: "—"}[met],
        ])
        results.append({
            "id": fid, "title": title, "unit": unit, "scale": scale, "kind": stable,
            "value": own, "baseline": base, "ratio": ratio, "target": target_text, "met": met,
            **({"ratio_of_medians": ratio_of_medians, "paired": pairing} if pairing else {}),
        })

    header = ["figure", "median", "min–max", "baseline", "ratio", "target", "met"]
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    table = "\n".join(lines)

    def first_line(path):
        try:
            with open(path, encoding="utf-8") as stream:
                return stream.readline().strip()
        except OSError:
            return ""

    cpu = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as stream:
            cpu = next((l.split(":", 1)[1].strip() for l in stream if l.startswith("model name")), "")
    except OSError:
        pass
    machine = {
        "cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(),
        "memory": next((f"{int(l.split()[1]) / 1024 / 1024:.0f} GiB RAM" for l in open("/proc/meminfo")
                        if l.startswith("MemTotal")), ""),
        "os": next((l.split("=", 1)[1].strip().strip('"') for l in open("/etc/os-release") if l.startswith("PRETTY_NAME")), ""),
        "wine": args.wine, "load_before": args.load_before, "load_after": first_line("/proc/loadavg"),
        "cpu_tick_ms": tick,
    }
    document = {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "mode": args.mode, "machine": machine, "meta": meta, "imports": imports,
        "figures": results, "missing": missing, "notes": notes, "errors": errors, "table": table,
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as stream:
        json.dump(document, stream, ensure_ascii=False, indent=2)
    with open(os.path.splitext(args.out)[0] + ".md", "w", encoding="utf-8") as stream:
        stream.write(table + "\n")

    print(table)
    print()
    print(f"Imports of the client: {', '.join(imports) if imports else '(none read)'}")
    print(f"Machine: {machine['cpu']}, {machine['cores']} cores, {machine['memory']}, {machine['os']}, "
          f"kernel {machine['kernel']}, {machine['wine']}; load {machine['load_before']} before, "
          f"{machine['load_after']} after")
    for note in notes:
        print(f"note: {note}")
    for error in errors:
        print(f"error: {error}")
    for fid in missing:
        print(f"missing: {fid}")
    print(f"Results: {args.out}")
    if args.check and (missing or errors):
        print(f"bench: check failed: {len(missing)} figures missing, {len(errors)} errors", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
