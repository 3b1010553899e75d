// PDF/X and TIFF exports, read back by tools that know nothing of ours:
// poppler's pdfinfo and pdfimages, qpdf, Ghostscript, libtiff and LittleCMS.

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/export.h"
#include "export/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::ProjectFolder;
using testing::read_file;
using testing::read_png;
using testing::solid_rgb;

// The profile in the source tree is the reference both for the embedded bytes and for the expected
// CMYK values.
const stdfs::path kProfile = stdfs::path(QB_SOURCE_DIR) / "data" / "print" / "coated-fogra39.icc";

// The status stays -1 when the command could not be started or did not exit normally, for example
// when a signal ended it.
struct Ran {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs a shell command line whose arguments are quoted by the caller.
Ran run(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose returns a wait status, not the exit code, so it has to be unpacked.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single quotes keep spaces and shell characters literal; the path itself must contain no single
// quote.
std::string quoted(const stdfs::path& p) { return "'" + p.string() + "'"; }

// 5.08 × 2.54 cm at 100 DPI is 200 × 100 pixels: a gradient photo on the
// left, a solid blue one and a black one on the right, in a 5-pixel white
// border. The sizes are whole pixels, so a page rendered at 100 DPI matches
// the image pixel for pixel.
class PrintExport : public ::testing::Test {
 protected:
  PrintExport() {
    // The factors keep the values within a byte: red reaches 59 * 4 = 236, green falls to 255 - 39
    // * 6 = 21 and blue reaches 98 * 2 = 196. Colour changes along both axes, so a flipped or
    // shifted image would show.
    std::vector<std::uint8_t> gradient;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x)
        gradient.insert(gradient.end(), {std::uint8_t(x * 4), std::uint8_t(255 - y * 6), std::uint8_t((x + y) * 2)});
    f.add_png("gradient", 60, 40, PNG_COLOR_TYPE_RGB, gradient);
    f.add_png("blue", 4, 4, PNG_COLOR_TYPE_RGB, solid_rgb(4, 4, 30, 120, 200));
    f.add_png("black", 4, 4, PNG_COLOR_TYPE_RGB, solid_rgb(4, 4, 0, 0, 0));
    // The accents need a Unicode text string, and the parentheses are the delimiters of PDF
    // strings, so the title tests both encoding and escaping.
    f.layout().name = "Spring \xC3\xA9t\xC3\xA9 (draft)";
    f.layout().width_cm = 5.08;
    f.layout().height_cm = 2.54;
    // 1.27 mm is 0.05 inch, which is 5 pixels at 100 DPI.
    f.layout().border_mm = 1.27;
    f.layout().border_color = "#ffffff";
    f.add_slot("gradient", 0, 0, 0.5, 1);
    f.add_slot("blue", 0.5, 0, 0.5, 0.5);
    f.add_slot("black", 0.5, 0.5, 0.5, 0.5);
  }

  // Exports layout L1 at 100 DPI into the project's folder. No format is passed besides the file
  // name, so its extension decides. A failed export is recorded without stopping the test, and the
  // path is returned either way. Reusing a name within a test replaces the earlier file.
  stdfs::path exported(const std::string& name, bool cmyk = false, double bleed_mm = 0, bool lossless = false) {
    ExportOptions options;
    options.cmyk = cmyk;
    options.bleed_mm = bleed_mm;
    options.lossless = lossless;
    auto r = export_with_progress(f.project_file().string(), f.project(), "L1", (f.dir() / name).string(), 100,
                                  [](const ExportProgress&) -> Result<void> { return {}; }, options);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return f.dir() / name;
  }

  ProjectFolder f;
};

// qpdf's JSON of every object, keyed "N 0 R", with the trailer as "trailer".
std::map<std::string, json> pdf_objects(const stdfs::path& pdf) {
  const Ran r = run("qpdf --json=2 --json-key=qpdf " + quoted(pdf));
  std::map<std::string, json> out;
  // Checked before parsing, because run() mixes standard error into the output and warnings would
  // spoil the JSON; qpdf exits with a non-zero status when it warns.
  if (r.status != 0) {
    ADD_FAILURE() << r.out;
    return out;
  }
  const json parsed = json::parse(r.out);
  // In this JSON version the second element of the "qpdf" array maps the objects. Their keys look
  // like "obj:12 0 R" and lose the first four characters, so that they match the references found
  // inside dictionaries.
  for (auto& [key, value] : parsed["qpdf"][1].items()) {
    out[key.starts_with("obj:") ? key.substr(4) : key] = value;
  }
  return out;
}

// An object's dictionary, whether it is a stream or not.
const json& dict_of(const std::map<std::string, json>& objects, const std::string& ref) {
  // Static, because the function returns a reference. Results for refs that are found point into
  // `objects`, which must outlive them.
  static const json none = json::object();
  auto it = objects.find(ref);
  if (it == objects.end()) return none;
  // A stream keeps its dictionary one level deeper than other objects. The value of a plain object
  // may also be an array, number or string, so callers that scan the objects must check the type.
  if (it->second.contains("stream")) return it->second["stream"]["dict"];
  return it->second["value"];
}

// Adds the keys of nested dictionaries and arrays too. Indirect references are plain strings here
// and are not followed, so the caller passes in each object itself.
void collect_keys(const json& v, std::set<std::string>& keys) {
  if (v.is_object()) {
    for (auto& [k, child] : v.items()) {
      keys.insert(k);
      collect_keys(child, keys);
    }
  } else if (v.is_array()) {
    for (const auto& child : v) collect_keys(child, keys);
  }
}

std::string stream_data(const stdfs::path& pdf, const std::string& ref) {
  // qpdf wants the bare object number: "12 0 R" becomes "12". The data comes back with its
  // compression undone, ready to compare with the raw bytes.
  const std::string number = ref.substr(0, ref.find(' '));
  const Ran r = run("qpdf --show-object=" + number + " --filtered-stream-data " + quoted(pdf));
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// pdfinfo -box's figures for one box: x0 y0 x1 y1.
std::array<double, 4> box(const std::string& info, const std::string& name) {
  std::smatch m;
  const std::regex line(name + R"(:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+))");
  if (!std::regex_search(info, m, line)) {
    ADD_FAILURE() << name << " missing in\n" << info;
    // Four zeros let the remaining checks run on after the recorded failure.
    return {};
  }
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

// The rest of the first line that has `name` followed by a colon, or an empty string if there is
// none. The name goes into a regular expression unescaped, so it must not contain special
// characters.
std::string field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(:\s+(.*))"))) return "";
  return m[1];
}

int qpdf_check_status(const stdfs::path& pdf) { return run("qpdf --check " + quoted(pdf)).status; }

TEST_F(PrintExport, PdfBoxesIntentAndVersionKeys) {
  // The CMYK cases leave `lossless` false and still expect "image", pdfimages' word for data that
  // is not in an image format of its own such as JPEG, because CMYK is compressed without loss
  // regardless of the option.
  struct Case {
    const char* name;
    bool cmyk;
    bool lossless;
    double bleed_mm;
    const char* version;      // the file header's
    const char* pdfx;         // GTS_PDFXVersion
    const char* colour;       // pdfimages -list's "color" and "enc"
    const char* encoding;
  } cases[] = {
      {"x4.pdf", false, false, 2.54, "1.6", "PDF/X-4", "icc", "jpeg"},
      {"x4-lossless.pdf", false, true, 0, "1.6", "PDF/X-4", "icc", "image"},
      {"x1a.pdf", true, false, 2.54, "1.4", "PDF/X-1a:2003", "cmyk", "image"},
      {"x1a-no-bleed.pdf", true, false, 0, "1.4", "PDF/X-1a:2003", "cmyk", "image"},
  };
  const std::string profile = read_file(kProfile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path pdf = exported(c.name, c.cmyk, c.bleed_mm, c.lossless);
    EXPECT_TRUE(read_file(pdf).starts_with(std::string("%PDF-") + c.version));

    const Ran check = run("qpdf --check " + quoted(pdf));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

    // 144 × 72 points, and 7.2 points of bleed on every side.
    const double b = c.bleed_mm / 25.4 * 72;
    const Ran info = run("pdfinfo -box " + quoted(pdf));
    ASSERT_EQ(info.status, 0) << info.out;
    // With that bleed the full box is 158.4 × 86.4 points and the trim box runs from 7.2, 7.2 to
    // 151.2, 79.2. Without bleed the two are equal.
    const std::array<double, 4> full{0, 0, 144 + 2 * b, 72 + 2 * b}, trim{b, b, 144 + b, 72 + b};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(box(info.out, "MediaBox")[k], full[k], 0.01) << k;
      EXPECT_NEAR(box(info.out, "BleedBox")[k], full[k], 0.01) << k;
      EXPECT_NEAR(box(info.out, "TrimBox")[k], trim[k], 0.01) << k;
    }
    EXPECT_EQ(field(info.out, "PDF subtype"), c.pdfx);
    EXPECT_EQ(field(info.out, "Title"), "Spring \xC3\xA9t\xC3\xA9 (draft)");
    EXPECT_EQ(field(info.out, "Pages"), "1");

    const Ran images = run("pdfimages -list " + quoted(pdf));
    std::istringstream rows(images.out);
    std::string line, page, num, type, colour, comp, bpc, enc;
    int width = 0, height = 0;
    // Skips the column titles and the dashed line below them.
    std::getline(rows, line), std::getline(rows, line);
    rows >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc;
    // 2.54 mm is 10 pixels at 100 DPI, added on both sides, so the image grows from 200 × 100 to
    // 220 × 120.
    const int grown = c.bleed_mm > 0 ? 20 : 0;
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(200 + grown, 100 + grown));
    EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(enc, c.encoding);
    EXPECT_EQ(bpc, "8");
    // The first getline finishes the row that was partly read above; if the second one succeeds,
    // there is another image.
    EXPECT_FALSE(std::getline(rows, line) && std::getline(rows, line)) << "one image only:\n" << images.out;

    const auto objects = pdf_objects(pdf);
    const json& trailer = objects.at("trailer")["value"];
    ASSERT_TRUE(trailer["/ID"].is_array());
    EXPECT_EQ(trailer["/ID"].size(), 2u);
    const json& docinfo = dict_of(objects, trailer["/Info"]);
    // qpdf's JSON marks text strings with "u:", while names such as /False keep just their slash.
    EXPECT_EQ(docinfo["/GTS_PDFXVersion"], std::string("u:") + c.pdfx);
    EXPECT_EQ(docinfo["/Trapped"], "/False");
    // Fourteen digits from year to second, with the offset stated as UTC.
    EXPECT_TRUE(std::regex_match(docinfo.value("/CreationDate", ""), std::regex(R"(u:D:\d{14}\+00'00')")));
    EXPECT_EQ(docinfo["/ModDate"], docinfo["/CreationDate"]);
    const json& catalog = dict_of(objects, trailer["/Root"]);
    ASSERT_EQ(catalog["/OutputIntents"].size(), 1u);
    // The intent is a dictionary written directly in the array, not a reference, so it needs no
    // lookup.
    const json& intent = catalog["/OutputIntents"][0];
    EXPECT_EQ(intent["/S"], "/GTS_PDFX");
    EXPECT_EQ(intent["/OutputConditionIdentifier"], "u:FOGRA39");
    // Four components, since the output intent is the CMYK print profile even when the image
    // itself is sRGB.
    EXPECT_EQ(dict_of(objects, intent["/DestOutputProfile"])["/N"], 4);
    // Compared inside EXPECT_TRUE so that a failure does not print the binary profile.
    EXPECT_TRUE(stream_data(pdf, intent["/DestOutputProfile"]) == profile) << "the print profile as committed";
    if (!c.cmyk) {
      const std::string xmp = stream_data(pdf, catalog["/Metadata"]);
      EXPECT_NE(xmp.find("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"), std::string::npos) << xmp;
      EXPECT_NE(xmp.find("<pdf:Trapped>False</pdf:Trapped>"), std::string::npos);
      EXPECT_NE(xmp.find("Spring \xC3\xA9t\xC3\xA9 (draft)"), std::string::npos);
    }
    // Nothing a PDF/X reader would have to flatten, substitute or ignore.
    std::set<std::string> keys;
    // Goes through the whole object list rather than the page's own tree, so a banned key is found
    // wherever it occurs.
    for (const auto& [ref, object] : objects) collect_keys(object, keys);
    for (const char* banned : {"/Font", "/Annots", "/SMask", "/Group", "/ExtGState", "/Encrypt", "/AcroForm"})
      EXPECT_EQ(keys.count(banned), 0u) << banned;
  }
}

// SOURCE_DATE_EPOCH fixes the stated time, and with it every identifier;
// without it two exports of one layout name two different files.
TEST_F(PrintExport, AFixedTimeGivesTheSameBytesAndOtherwiseFilesAreNamedApart) {
  auto trailer_id = [](const stdfs::path& pdf) { return pdf_objects(pdf).at("trailer")["value"]["/ID"]; };
  // Both exports come from the same project and differ in name alone, with no fixed time set. The
  // first element of /ID is compared.
  const json first = trailer_id(exported("a.pdf")), second = trailer_id(exported("b.pdf"));
  EXPECT_NE(first[0], second[0]);
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // The two files have different names, so equal bytes also show that the output name does not get
  // into the file. The variable belongs to the whole process and is removed again below, before
  // other tests could see it.
  const std::string one = read_file(exported("c.pdf")), two = read_file(exported("d.pdf"));
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(one == two);
  // pdfinfo prints local time, so the zone is set to get the same text on machines in other zones.
  const Ran info = run("TZ=UTC pdfinfo " + quoted(f.dir() / "c.pdf"));
  EXPECT_EQ(field(info.out, "CreationDate"), "Tue Nov 14 22:13:20 2023 UTC");
  EXPECT_EQ(qpdf_check_status(f.dir() / "c.pdf"), 0);
}

// Interleaved 8-bit samples, row after row without padding: width * height * channels bytes. There
// are 3 channels for RGB and 4 for CMYK.
struct Image {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> samples;
};

Image png_image(const stdfs::path& path) {
  const auto png = read_png(path);
  return {png.width, png.height, 3, png.rgb};
}

// Ghostscript's rendering of the page at 100 DPI.
Image rendered(const stdfs::path& pdf) {
  // The rendering lands beside the PDF, as in page.pdf.gs.png, and so cannot overwrite the PNG
  // export it is compared with.
  const stdfs::path out = pdf.string() + ".gs.png";
  // The resolution must equal the one exported() uses, or image pixels and page pixels would no
  // longer coincide.
  const Ran r = run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r100 -o " + quoted(out) + " " + quoted(pdf));
  EXPECT_EQ(r.status, 0) << r.out;
  return png_image(out);
}

int largest_difference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
    ADD_FAILURE() << a.width << "x" << a.height << "x" << a.channels << " against " << b.width << "x" << b.height
                  << "x" << b.channels;
    // One more than two bytes can differ by, so mismatched sizes exceed whatever limit the caller
    // sets.
    return 256;
  }
  int worst = 0;
  // The bytes are promoted to int before subtracting, so 10 - 250 gives -240 and not a wrapped
  // value.
  for (std::size_t i = 0; i < a.samples.size(); ++i) worst = std::max(worst, std::abs(a.samples[i] - b.samples[i]));
  return worst;
}

TEST_F(PrintExport, GhostscriptDrawsTheRgbPageAsThePngExport) {
  for (double bleed : {0.0, 2.54}) {
    SCOPED_TRACE(bleed);
    const Image png = png_image(exported("page.png", false, bleed));
    // JPEG shifts values a little, so this limit is wider than the one for the lossless page,
    // which leaves room for just a single rounding step.
    EXPECT_LE(largest_difference(rendered(exported("page.pdf", false, bleed)), png), 4);
    EXPECT_LE(largest_difference(rendered(exported("page-lossless.pdf", false, bleed, true)), png), 1);
  }
}

// What LittleCMS makes of sRGB through the committed profile, relative
// colorimetric with black-point compensation.
std::vector<std::uint8_t> expected_cmyk(const Image& rgb) {
  const std::string bytes = read_file(kProfile);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE print = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  EXPECT_NE(print, nullptr);
  EXPECT_EQ(cmsGetColorSpace(print), cmsSigCmykData);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, print, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::vector<std::uint8_t> out(std::size_t{rgb.width} * rgb.height * 4);
  // The last argument counts pixels, not bytes; the output has four bytes for each.
  cmsDoTransform(t, rgb.samples.data(), out.data(), rgb.width * rgb.height);
  cmsDeleteTransform(t);
  cmsCloseProfile(print);
  cmsCloseProfile(srgb);
  return out;
}

struct Tiff {
  Image image;
  // Tags that are absent and have no default leave these at 0.
  std::uint16_t photometric = 0, compression = 0, inkset = 0, unit = 0;
  float xres = 0, yres = 0;
  std::string icc;
};

Tiff read_tiff(const stdfs::path& path) {
  Tiff out;
  // TIFFClose is the deleter, so the file is closed on the early return as well as at the end.
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return out;
  }
  std::uint16_t spp = 0, bps = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &out.image.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &out.image.height);
  // The Defaulted calls fill in the TIFF default when a tag is absent. A file without a resolution
  // unit thus reads as inches, and one without an ink set as CMYK.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &out.photometric);
  TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &out.compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &out.inkset);
  TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &out.xres);
  TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &out.yres);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &out.unit);
  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  // The profile's memory belongs to libtiff and goes away with the file, so it is copied here.
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc)) out.icc.assign(static_cast<char*>(icc), icc_size);
  EXPECT_EQ(bps, 8);
  out.image.channels = spp;
  // Bytes per row, which equals samples per row because the samples are 8 bits wide, as checked
  // above.
  const std::size_t line = std::size_t{out.image.width} * spp;
  out.image.samples.resize(line * out.image.height);
  // Rows are read from top to bottom, because compressed strips can be decoded just in that
  // direction.
  for (std::uint32_t y = 0; y < out.image.height; ++y)
    EXPECT_EQ(TIFFReadScanline(tif.get(), out.image.samples.data() + y * line, y), 1) << y;
  // Moving on to a next directory must fail, as it would hold a second image.
  EXPECT_FALSE(TIFFReadDirectory(tif.get())) << "one image only";
  return out;
}

TEST_F(PrintExport, TiffInRgbIsThePngExportWithTheSrgbProfile) {
  const Image png = png_image(exported("page.png", false, 2.54));
  const Tiff tiff = read_tiff(exported("page.tif", false, 2.54));
  EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
  // Either compression will do, since both are lossless and the samples must match exactly below.
  EXPECT_TRUE(tiff.compression == COMPRESSION_ADOBE_DEFLATE || tiff.compression == COMPRESSION_LZW);
  EXPECT_EQ(tiff.unit, RESUNIT_INCH);
  EXPECT_EQ(tiff.xres, 100);
  EXPECT_EQ(tiff.yres, 100);
  EXPECT_EQ(largest_difference(tiff.image, png), 0);
  // The profile is sRGB: it maps colours as LittleCMS's own sRGB does.
  cmsHPROFILE embedded = cmsOpenProfileFromMem(tiff.icc.data(), static_cast<cmsUInt32Number>(tiff.icc.size()));
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(cmsGetColorSpace(embedded), cmsSigRgbData);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Two sRGB profiles can differ in their bytes and still mean the same, so both are judged by the
  // Lab values they produce.
  cmsHTRANSFORM ours = cmsCreateTransform(embedded, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM theirs = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  // A primary at full strength, a mixed colour and a neutral grey exercise the primaries, the tone
  // curve and the white point.
  for (std::array<std::uint8_t, 3> rgb : {std::array<std::uint8_t, 3>{255, 0, 0}, {30, 120, 200}, {128, 128, 128}}) {
    cmsCIELab a{}, b{};
    cmsDoTransform(ours, rgb.data(), &a, 1);
    cmsDoTransform(theirs, rgb.data(), &b, 1);
    // A Delta E below 1 is generally too small a difference to see.
    EXPECT_LT(cmsDeltaE(&a, &b), 1.0) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
  }
  cmsDeleteTransform(ours);
  cmsDeleteTransform(theirs);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  cmsCloseProfile(embedded);
}

TEST_F(PrintExport, CmykTiffAndPdfCarryTheImageThroughThePrintProfile) {
  const Image png = png_image(exported("page.png", false, 2.54));
  // The reference starts from the PNG export with the same bleed, so the TIFF and the PDF are both
  // held to the same pixels.
  const std::vector<std::uint8_t> want = expected_cmyk(png);

  const Tiff tiff = read_tiff(exported("page.tif", true, 2.54));
  EXPECT_EQ(tiff.photometric, PHOTOMETRIC_SEPARATED);
  EXPECT_EQ(tiff.inkset, INKSET_CMYK);
  EXPECT_EQ(tiff.image.channels, 4);
  EXPECT_EQ(tiff.xres, 100);
  EXPECT_TRUE(tiff.icc == read_file(kProfile)) << "the print profile as committed";
  // Exact equality is expected, not a tolerance: both sides use LittleCMS with the same profile,
  // intent and black-point compensation.
  EXPECT_TRUE(tiff.image.samples == want);

  const stdfs::path pdf = exported("page.pdf", true, 2.54);
  const auto objects = pdf_objects(pdf);
  std::string image_ref;
  for (const auto& [ref, object] : objects) {
    const json& d = dict_of(objects, ref);
    // The type check comes first because looking up a key with value() throws on anything that is
    // not an object, and not all PDF objects are dictionaries.
    if (d.is_object() && d.value("/Subtype", "") == "/Image") image_ref = ref;
  }
  ASSERT_FALSE(image_ref.empty());
  EXPECT_EQ(dict_of(objects, image_ref)["/ColorSpace"], "/DeviceCMYK");
  const std::string data = stream_data(pdf, image_ref);
  // The stream decodes to interleaved CMYK rows in the same layout as the TIFF samples, so one
  // reference serves both.
  EXPECT_TRUE(std::vector<std::uint8_t>(data.begin(), data.end()) == want);

  // Known colours, in the file itself: paper white is no ink; black is rich
  // black within the paper's 330 % ink limit; the blue is mostly cyan.
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    // Coordinates count from the corner of the bleed, not of the trimmed page. Widening y first
    // keeps the offset from being computed in 32 bits.
    const std::uint8_t* p = tiff.image.samples.data() + (std::size_t{y} * tiff.image.width + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  // Less the 10 pixels of bleed, these are 190, 90 and 190, 20 on the trimmed page: inside the
  // black photo at the lower right and the blue one above it, clear of the 5-pixel border.
  const auto black = at(200, 100), blue = at(200, 30);
  EXPECT_GE(black[3], 220);
  // Full ink is 255 per channel, so 330 % is a sum of at most 841 over the four inks.
  EXPECT_LE(black[0] + black[1] + black[2] + black[3], 330 * 255 / 100);
  EXPECT_GT(blue[0], 150);
  EXPECT_GT(blue[0], blue[1] + 40);
  EXPECT_LT(blue[2], 60);
}

TEST_F(PrintExport, CmykIsRefusedForPngAndJpeg) {
  for (const char* name : {"a.png", "a.jpg"}) {
    ExportOptions options;
    options.cmyk = true;
    auto r = export_with_progress(f.project_file().string(), f.project(), "L1", (f.dir() / name).string(), 100,
                                  [](const ExportProgress&) -> Result<void> { return {}; }, options);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "CMYK export must be PDF or TIFF");
    // The refusal must come without leaving a file behind, not even an empty one.
    EXPECT_FALSE(stdfs::exists(f.dir() / name));
  }
}

// The most the resident size grows in the call, as the kernel counts it.
long peak_growth_kib(const std::function<void()>& call) {
  auto hwm = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0L;
  };
  auto rss = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  // Writing 5 resets the kernel's peak to the current size; without it, an earlier and higher peak
  // would be counted. The temporary stream closes at the end of the statement, so the reset is
  // done before the size is read on the next line.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = rss();
  call();
  return hwm() - before;
}

// At 150 megapixels (15000 × 10000 at 600 DPI), each print format stays
// within the export's bound: the canvas, one decoded photo and 64 MiB.
TEST(PrintExportMemory, AtTheSizeLimitEachFormatStaysWithinTheBound) {
#ifdef QB_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the export's";
#endif
  ProjectFolder f;
  f.layout().width_cm = 63.5;
  // 42.3333 cm at 600 DPI is 9999.99 pixels, which rounds to 10000; 63.5 cm is exactly 15000.
  f.layout().height_cm = 42.3333;
  f.layout().border_mm = 3;
  std::vector<std::uint8_t> photo;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) photo.insert(photo.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)});
  f.add_png("p", 400, 300, PNG_COLOR_TYPE_RGB, photo);
  // Both slots show the same photo, which matches a bound that allows for one decoded photo.
  f.add_slot("p", 0, 0, 0.5, 1);
  f.add_slot("p", 0.5, 0, 0.5, 1);
  // Three bytes per canvas pixel make 439453 KiB, and four per photo pixel make 468 KiB. With the
  // 64 MiB the bound is 505457 KiB.
  const long canvas_kib = 15000L * 10000 * 3 / 1024, photo_kib = 400 * 300 * 4 / 1024;
  const long bound_kib = canvas_kib + photo_kib + 64 * 1024;
  struct Case {
    const char* name;
    bool cmyk;
  } cases[] = {{"big.pdf", false}, {"big-cmyk.pdf", true}, {"big-cmyk.tif", true}};
  for (const Case& c : cases) {
    // The export runs in a child process, so memory kept from one format does not count against
    // the next. The child passes on exit code 0 and "ok" in its output. It leaves through
    // std::exit, which runs no destructors for locals, so `f` is not torn down there and the file
    // remains for the size check.
    EXPECT_EXIT(
        {
          Result<void> r;
          const long grew = peak_growth_kib([&] {
            ExportOptions options;
            options.cmyk = c.cmyk;
            r = export_with_progress(f.project_file().string(), f.project(), "L1", (f.dir() / c.name).string(),
                                     600, [](const ExportProgress&) -> Result<void> { return {}; }, options);
          });
          std::fprintf(stderr, "%s: %s, grew %ld KiB of %ld\n", c.name, r ? "ok" : r.error().c_str(), grew, bound_kib);
          std::exit(r && grew <= bound_kib ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ok")
        << c.name;
    EXPECT_GT(stdfs::file_size(f.dir() / c.name), 1000u) << c.name;
    // Removed at once, so that the large files do not pile up on the disk.
    stdfs::remove(f.dir() / c.name);
  }
}

}  // namespace
}  // namespace qb
