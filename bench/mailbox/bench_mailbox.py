#!/usr/bin/env python3
"""--convert-all over a generated mbox (plain, HTML, pictures, attachments), each format
once on all cores: messages per second to html, txt and pdf and the peak RSS, side by side
with MHonArc (html) and wkhtmltopdf started once per message on our html (pdf); and the
whole mailbox joined into one PDF (--combine), with its peak memory against the output's
size.

    bench_mailbox.py TOLVREK [--messages 10000] [--work DIR] [--keep]

An anchor whose program is missing (Debian mhonarc, wkhtmltopdf) is shown as such.
"""
import argparse
import base64
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR4nGP4z8BAEmIY1TCqYfhqAAB5"
    "Y/8Bk7d8JwAAAABJRU5ErkJggg==")

WORDS = ("archive mailbox message quarterly report meeting budget travel invoice draft "
         "review project schedule contract customer delivery update notes summary").split()


def text(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def message(rng, i):
    kind = i % 4
    head = (f"From: Sender {i % 97} <sender{i % 97}@example.org>\n"
            f"To: Reader <reader@example.org>\nSubject: {text(rng, 5).capitalize()} {i}\n"
            f"Date: Mon, {1 + i % 28} Jan 2024 {i % 24:02d}:{i % 60:02d}:00 +0000\n"
            f"Message-ID: <bench{i}@example.org>\nMIME-Version: 1.0\n")
    body = "\n\n".join(text(rng, 60) for _ in range(4))
    if kind == 0:
        return head + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n"
    html = "<html><body>" + "".join(f"<p>{p}</p>" for p in body.split("\n\n"))
    if kind == 1:
        return head + "Content-Type: text/html; charset=utf-8\n\n" + html + "</body></html>\n"
    boundary = f"b{i}"
    picture = base64.encodebytes(PNG).decode()
    parts = [f"--{boundary}\nContent-Type: text/html; charset=utf-8\n\n{html}"
             f"<img src=\"cid:p{i}\"></body></html>\n"]
    if kind == 2:
        parts.append(f"--{boundary}\nContent-Type: image/png\nContent-ID: <p{i}>\n"
                     f"Content-Transfer-Encoding: base64\n\n{picture}")
        subtype = "related"
    else:
        attachment = base64.encodebytes((text(rng, 400) + "\n").encode()).decode()
        parts.append(f"--{boundary}\nContent-Type: text/plain; name=notes.txt\n"
                     f"Content-Disposition: attachment; filename=notes.txt\n"
                     f"Content-Transfer-Encoding: base64\n\n{attachment}")
        subtype = "mixed"
    return (head + f"Content-Type: multipart/{subtype}; boundary=\"{boundary}\"\n\n" +
            "".join(parts) + f"--{boundary}--\n")


def generate(path, count):
    rng = random.Random(29)
    with open(path, "w") as out:
        for i in range(count):
            out.write(f"From sender@example.org Mon Jan  1 00:00:00 2024\n{message(rng, i)}\n")


def timed(command):
    """Seconds and the peak RSS (MB) of the largest process the command ran, measured
    by a fresh helper so earlier runs do not count."""
    helper = ("import resource, subprocess, sys\n"
              "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-c", helper] + command, capture_output=True,
                          text=True, check=False)
    seconds = time.monotonic() - start
    return seconds, int(done.stdout.strip() or 0) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tolvrek")
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="bench-mailbox-")
    os.makedirs(work, exist_ok=True)
    mbox = os.path.join(work, "bench.mbox")
    generate(mbox, args.messages)
    count = args.messages
    print(f"{count} messages, {os.path.getsize(mbox) / 1e6:.1f} MB mbox, {os.cpu_count()} cores")
    rows = []
    ours = {}
    for fmt in ("html", "txt", "pdf"):
        out = os.path.join(work, fmt)
        shutil.rmtree(out, ignore_errors=True)
        seconds, peak = timed([args.tolvrek, "--convert-all", mbox, out, "-c", fmt])
        ours[fmt] = count / seconds
        rows.append((f"tolvrek to {fmt}", count / seconds, peak))

    # The whole mailbox joined into one PDF: the joining happens in the program itself
    # after the workers are done, so what it adds to the run's peak is the peak above
    # the plain pdf run's. Goal: growth with the output, at most twice its size.
    combined = os.path.join(work, "combined.pdf")
    if os.path.exists(combined):
        os.remove(combined)
    seconds, combine_peak = timed([args.tolvrek, "--convert-all", mbox, "--combine", combined,
                                   "-c", "pdf"])
    rows.append(("tolvrek --combine", count / seconds, combine_peak))
    pdf_peak = rows[-2][2]
    output_mb = os.path.getsize(combined) / 1048576.0 if os.path.exists(combined) else 0.0
    combine_line = (f"--combine: {output_mb:.1f} MB PDF, peak RSS {combine_peak:.0f} MB, "
                    f"{combine_peak - pdf_peak:+.0f} MB over the pdf run "
                    f"(goal: at most {2 * output_mb:.1f} MB, twice the output)")

    if shutil.which("mhonarc"):
        out = os.path.join(work, "mhonarc")
        os.makedirs(out, exist_ok=True)
        seconds, peak = timed(["mhonarc", "-quiet", "-outdir", out, mbox])
        rows.append(("MHonArc to html (anchor)", count / seconds, peak))
        rows.append(("  html goal: 5x MHonArc", ours["html"] / (count / seconds), None))
    else:
        rows.append(("MHonArc to html (anchor): mhonarc is not installed", None, None))

    if shutil.which("wkhtmltopdf"):
        # Started once per message on our html, as wkhtmltopdf-based converters work;
        # on a sample of the messages, both cores busy.
        pages = sorted(os.listdir(os.path.join(work, "html")))[:200]
        start = time.monotonic()
        procs = []
        for name in pages:
            src = os.path.join(work, "html", name)
            procs.append(subprocess.Popen(["wkhtmltopdf", "-q", src, src + ".pdf"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            while sum(p.poll() is None for p in procs) >= (os.cpu_count() or 1):
                time.sleep(0.01)
        for p in procs:
            p.wait()
        rate = len(pages) / (time.monotonic() - start)
        rows.append(("wkhtmltopdf per message (anchor)", rate, None))
        rows.append(("  pdf goal: 10x wkhtmltopdf", ours["pdf"] / rate, None))
    else:
        rows.append(("wkhtmltopdf per message (anchor): wkhtmltopdf is not installed", None, None))

    print(f"{'':40} {'msgs/s (or ratio)':>18} {'peak RSS MB':>12}")
    for name, rate, peak in rows:
        print(f"{name:40} {'' if rate is None else f'{rate:18.1f}':>18} "
              f"{'' if peak is None else f'{peak:12.0f}':>12}")
    print(combine_line)
    if not args.keep and not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
