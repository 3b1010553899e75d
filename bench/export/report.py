#!/usr/bin/env python3
"""Turns the export benchmark's measurements into RESULTS.md (markdown on stdout).

usage: report.py RESULTS_TXT W H W150 H150 PHOTO_W PHOTO_H CORES HOW REPS [LOAD]
"""
import sys

MIB = 1 << 20

def main():
    path, w, h, w150, h150, pw, ph, cores, how, reps = sys.argv[1:11]
    load = sys.argv[11] if len(sys.argv) > 11 else None
    w, h, w150, h150, pw, ph = map(int, (w, h, w150, h150, pw, ph))
    rows = {}
    for line in open(path):
        name, seconds, kib = line.split()
        rows[name] = (float(seconds), int(kib) * 1024)
    photo = pw * ph * 3
    bound = w * h * 3 + photo + 64 * MIB
    bound150 = w150 * h150 * 3 + photo + 64 * MIB

    out = []
    out.append("# Export benchmark")
    out.append("")
    out.append(f"A 50 × 40 cm layout at 300 DPI ({w} × {h}) of nine {pw} × {ph} JPEG photos in a 3 × 3 grid "
               f"with a 5 mm white border, exported by each tool from the same photos into the same picture "
               f"areas. {cores} hardware threads; QuiltBox driven through the {how}. Wall time is the median of "
               f"{reps} runs and peak memory the largest resident size, both from /usr/bin/time; a peer that needs "
               f"several commands has their times summed and the largest of their peaks."
               + (f" Load average {load} at the start: other work on the machine slows every figure." if load else ""))
    out.append("")
    out.append("The peers' commands: libvips `crop` around the centre to the picture area's aspect, `resize` "
               "with the linear kernel, `arrayjoin` of the nine with the border as spacing, `embed` onto the "
               "white canvas saving PNG (compression 6, all filters) or JPEG (Q 100, no chroma subsampling); "
               "ImageMagick one `convert` with a Triangle-filter cover resize, `-extent` and `-composite` per "
               "photo, PNG compression level 6 with adaptive filtering or JPEG quality 100 at 1x1 sampling. "
               "For print: libvips's same steps ending in `icc_transform` to the print profile (relative "
               "colorimetric, black-point compensation) saved as a Deflate TIFF with the horizontal predictor; "
               "and Ghostscript's `pdfwrite` with `-dPDFX` and CMYK conversion over its `viewjpeg.ps`, from "
               "libvips's JPEG (the time of both steps), with the print profile as the output intent.")
    out.append("")
    out.append("| Tool | Format | Wall time (s) | Peak memory (MiB) |")
    out.append("|---|---|---:|---:|")
    labels = [("quiltbox-png", "QuiltBox", "PNG"), ("vips-png", "libvips", "PNG"), ("magick-png", "ImageMagick", "PNG"),
              ("quiltbox-png-tagged", "QuiltBox, photos with an Adobe RGB profile", "PNG"),
              ("quiltbox-jpeg", "QuiltBox", "JPEG"), ("vips-jpeg", "libvips", "JPEG"),
              ("magick-jpeg", "ImageMagick", "JPEG"),
              ("quiltbox-jpeg-tagged", "QuiltBox, photos with an Adobe RGB profile", "JPEG"),
              ("quiltbox-pdf", "QuiltBox", "PDF/X-4 (RGB, JPEG inside)"),
              ("quiltbox-pdf-cmyk", "QuiltBox", "PDF/X-1a (CMYK)"),
              ("vips-gs-pdfx", "libvips JPEG, then Ghostscript", "PDF/X-3 (CMYK)"),
              ("quiltbox-tiff", "QuiltBox", "TIFF (RGB)"),
              ("quiltbox-tiff-cmyk", "QuiltBox", "TIFF (CMYK)"),
              ("vips-tiff-cmyk", "libvips", "TIFF (CMYK)"),
              ("quiltbox-png-150mp", f"QuiltBox, {w150} × {h150}", "PNG"),
              ("quiltbox-jpeg-150mp", f"QuiltBox, {w150} × {h150}", "JPEG"),
              ("quiltbox-pdf-150mp", f"QuiltBox, {w150} × {h150}", "PDF/X-4"),
              ("quiltbox-tiff-cmyk-150mp", f"QuiltBox, {w150} × {h150}", "TIFF (CMYK)")]
    for key, tool, fmt in labels:
        if key in rows:
            s, b = rows[key]
            out.append(f"| {tool} | {fmt} | {s:.2f} | {b / MIB:.0f} |")
    out.append("")
    out.append("Targets:")
    out.append("")

    def ratio(ours, peer, limit, text):
        if ours in rows and peer in rows:
            r = rows[peer][0] / rows[ours][0]
            verdict = "met" if r >= limit else "NOT met"
            out.append(f"- {text}: QuiltBox is {r:.2f}× faster than libvips (target at least {limit}×): {verdict}.")

    ratio("quiltbox-png", "vips-png", 5, "PNG")
    ratio("quiltbox-jpeg", "vips-jpeg", 2.5, "JPEG")
    if "quiltbox-pdf" in rows and "quiltbox-jpeg" in rows:
        r = rows["quiltbox-pdf"][0] / rows["quiltbox-jpeg"][0]
        verdict = "met" if r <= 1.3 else "NOT met"
        out.append(f"- PDF (RGB): {r:.2f}× the JPEG export's time (target at most 1.3×): {verdict}.")
    for ours, peer, text in (("quiltbox-pdf-cmyk", "vips-gs-pdfx", "CMYK PDF against libvips and Ghostscript"),
                             ("quiltbox-tiff-cmyk", "vips-tiff-cmyk", "CMYK TIFF against libvips")):
        if ours in rows and peer in rows:
            out.append(f"- {text}: QuiltBox is {rows[peer][0] / rows[ours][0]:.2f}× faster (no target).")

    def colour(tagged, plain, text):
        if tagged in rows and plain in rows:
            extra = rows[tagged][0] / rows[plain][0] - 1
            verdict = "met" if extra <= 0.15 else "NOT met"
            out.append(f"- {text}: turning the photos' Adobe RGB into sRGB adds {extra * 100:.0f} % "
                       f"(target at most 15 %): {verdict}.")

    colour("quiltbox-png-tagged", "quiltbox-png", "Colour conversion, PNG")
    colour("quiltbox-jpeg-tagged", "quiltbox-jpeg", "Colour conversion, JPEG")

    def memory(key, limit, text):
        if key in rows:
            b = rows[key][1]
            verdict = "met" if b <= limit else "NOT met"
            out.append(f"- {text}: peak {b / MIB:.0f} MiB against canvas + one decoded photo + 64 MiB = "
                       f"{limit / MIB:.0f} MiB: {verdict}.")

    memory("quiltbox-png", bound, "Memory, PNG")
    memory("quiltbox-jpeg", bound, "Memory, JPEG")
    memory("quiltbox-png-150mp", bound150, f"Memory, {w150} × {h150} PNG")
    memory("quiltbox-jpeg-150mp", bound150, f"Memory, {w150} × {h150} JPEG")
    memory("quiltbox-pdf", bound, "Memory, PDF/X-4")
    memory("quiltbox-pdf-cmyk", bound, "Memory, PDF/X-1a")
    memory("quiltbox-tiff-cmyk", bound, "Memory, CMYK TIFF")
    memory("quiltbox-pdf-150mp", bound150, f"Memory, {w150} × {h150} PDF/X-4")
    memory("quiltbox-tiff-cmyk-150mp", bound150, f"Memory, {w150} × {h150} CMYK TIFF")
    print("\n".join(out))

main()
