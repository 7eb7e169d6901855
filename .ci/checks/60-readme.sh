#!/usr/bin/env bash
# Every command in the README and in each page of the user's guide (docs/, but the design notes),
# run as written, in order, in a fresh copy of the tree (the files git tracks, as they are now),
# so none can go stale: the README first, then the guide's pages in the order of the README's
# list of them ("The guide"; a page it does not list comes after, by name). The commands are the pages' code
# blocks; a block marked with a line `<!-- not run: REASON -->` just before it (a picture, a block
# that needs a terminal, a second terminal, a display or a serial adapter) is named with its reason
# and left out.
#
# Nothing on the machine changes: `sudo` runs its command with DESTDIR set to a scratch folder,
# so `cmake --install` lands there, and `apt` is `apt-get -s` (simulated). The benchmarks run
# once with few samples (the options in `quick` below): this checks that they run and measure;
# their figures on a shared, loaded machine are information, not a verdict: a benchmark that
# measured ends with status 0, naming the targets it missed; any other status fails its block.
#
# A command that has not ended after 10 minutes is ended, and fails its block.
#
# With COMLINK_CHECK_RESULTS set, each block's result is written to
# $COMLINK_CHECK_RESULTS/60-readme.xml as a JUnit test case, for ./check's table.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 - "$@" <<'EOF'
import os, re, shlex, signal, subprocess, sys, tempfile, time
from xml.sax.saxutils import quoteattr

limit_seconds = 600  # for one command: none takes a tenth of it on a loaded machine
quick = {"bench/sender.py": "--quick", "bench/receiver.py": "--quick", "bench/nullmodem.py": "--quick", "bench/network.py": "--quick", "bench/reconnect.py": "--quick"}


def pages():
    """The README, then the guide's pages: in the order of the README's list, then the rest."""
    with open("README.md") as f:
        contents = f.read().partition("\n## The guide\n")[2].partition("\n## ")[0]
    linked = re.findall(r"\]\((docs/[^)#\s]+\.md)", contents)
    guide = [p for p in sorted(os.listdir("docs")) if p.endswith(".md") and p != "design.md"]
    order = [p for i, p in enumerate(linked) if p not in linked[:i] and os.path.basename(p) in guide]
    return ["README.md"] + order + [f"docs/{p}" for p in guide if f"docs/{p}" not in order]


def blocks(lines):
    """A page's code blocks: (line number, section, [commands], reason not run or None)."""
    section, found, i = "(top)", [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            section = line[3:].strip()
        fenced = line.startswith("```")
        indented = line.startswith("    ") and (i == 0 or not lines[i - 1].strip())
        if not (fenced or indented):
            i += 1
            continue
        start, body = i + 1, []
        if fenced:
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
        else:
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
        before = [l for l in lines[: start - 1] if l.strip()][-1:]
        marker = re.match(r"<!-- not run: (.*) -->$", before[0].strip()) if before else None
        commands = [c for c in "\n".join(body).replace("\\\n", " ").split("\n") if c.strip()]
        found.append((start, section, commands, marker.group(1) if marker else None))
    return found


def run(command, cwd, env):
    """Runs one command line in bash; its status."""
    words = shlex.split(command, comments=True)
    script = next((w for w in words if w in quick), None)
    if script:
        command += " " + quick[script]
        print(f"60-readme: {script} once with few samples, to see that it runs and measures; on a shared, "
              "loaded machine its figures are information, not a verdict", flush=True)
    print(f"$ {command}", flush=True)
    # In a session of its own, so that a command that hangs is ended with all it started.
    child = subprocess.Popen(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=env, start_new_session=True)
    try:
        status = child.wait(timeout=limit_seconds)
    except subprocess.TimeoutExpired:
        for signo in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(child.pid, signo)
            except ProcessLookupError:
                break
            time.sleep(2)
        child.wait()
        print(f"60-readme: no end after {limit_seconds} s, so it was ended: {command}", flush=True)
        return 124
    return status


def main():
    root = os.getcwd()
    results = os.environ.get("COMLINK_CHECK_RESULTS")
    found, read = [], pages()
    for page in read:
        with open(page) as f:
            found += [(page, *block) for block in blocks(f.read().split("\n"))]
    cases, failed = [], 0
    with tempfile.TemporaryDirectory(prefix="comlink-readme-") as work:
        tree, shims, destdir = (os.path.join(work, d) for d in ("comlink", "shims", "root"))
        for d in (tree, shims, destdir):
            os.makedirs(d)
        files = subprocess.run(["git", "ls-files", "-z"], check=True, capture_output=True).stdout
        subprocess.run(f"tar --null -T - --ignore-failed-read -cf - | tar -xf - -C {shlex.quote(tree)}",
                       shell=True, input=files, check=True)
        with open(os.path.join(shims, "sudo"), "w") as f:
            f.write(f'#!/bin/sh\nexec env DESTDIR={shlex.quote(destdir)} "$@"\n')
        with open(os.path.join(shims, "apt"), "w") as f:
            f.write('#!/bin/sh\nexec apt-get -s "$@"\n')
        for name in ("sudo", "apt"):
            os.chmod(os.path.join(shims, name), 0o755)
        env = dict(os.environ, PATH=shims + ":" + os.environ["PATH"])
        env.pop("COMLINK_CHECK_RESULTS", None)

        for page, line, section, commands, reason in found:
            first = commands[0].strip() if commands else "(empty)"
            name = f"{page} line {line}: {first if len(first) <= 60 else first[:57] + '...'}"
            section = section if page == "README.md" else f"{page}: {section}"
            if reason is not None:
                print(f"60-readme: {page} line {line} ({section}) not run: {reason}", flush=True)
                cases.append((section, name, "skipped", reason, 0.0))
                continue
            print(f"60-readme: {page} line {line} ({section})", flush=True)
            began = time.monotonic()
            status = 0
            for command in commands:
                status = run(command, tree, env)
                if status != 0:
                    break
            spent = time.monotonic() - began
            if status != 0:
                failed += 1
                print(f"60-readme: {page} line {line} ({section}) failed: status {status} from: {command}", flush=True)
                cases.append((section, name, "failed", f"status {status} from: {command}", spent))
            else:
                cases.append((section, name, "passed", "", spent))

    run_count = sum(1 for c in cases if c[2] != "skipped")
    print(f"60-readme: {run_count - failed} of {run_count} blocks ran as written, "
          f"{len(cases) - run_count} marked not run, in {len(read)} pages")
    if results:
        os.makedirs(results, exist_ok=True)
        with open(os.path.join(results, "60-readme.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="README">\n')
            for section, name, result, why, spent in cases:
                f.write(f"  <testcase classname={quoteattr(section)} name={quoteattr(name)} "
                        f'time="{spent:.1f}" status="{"notrun" if result == "skipped" else "run"}">')
                if result == "skipped":
                    f.write(f"<skipped message={quoteattr(why)}/>")
                elif result == "failed":
                    f.write(f"<failure message={quoteattr(why)}/>")
                f.write("</testcase>\n")
            f.write("</testsuite>\n")
    return 1 if failed else 0


sys.exit(main())
EOF
