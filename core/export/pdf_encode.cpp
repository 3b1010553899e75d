/*
 * Turns a canvas into a one-page PDF streamed to a byte sink: PDF/X-1a:2003 with CMYK data if the
 * options ask for it, otherwise PDF/X-4 with sRGB data. encode_pdf wraps the sink in a SinkDevice
 * and runs write_document, which writes the profiles, the image, the page, the output intent, the
 * metadata and the document information in that order, closes the document and has the device fill
 * in the file identifier. Pixel data is compressed on the worker pool and reaches the open image
 * stream through write_image_data. The device keeps its first failure instead of throwing, so
 * write_document asks for it after each stream.
 */
#include "export/pdf_encode.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <podofo.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "export/jpeg_encode.h"
#include "export/parallel_deflate.h"
#include "export/pdf_device.h"
#include "export/png_encode.h"
#include "export/print_color.h"
#include "media/colour.h"
#include "export/units.h"

namespace qb {

namespace {

namespace pdf = PoDoFo;

// Shared by zlib_header and deflate_block, so that the stream's header announces the level its
// blocks were made with.
constexpr int kLevel = 6;

// The streaming document keeps its catalog to itself; the output intent and
// the metadata belong there.
struct StreamedDocument : pdf::PdfStreamedDocument {
  using pdf::PdfStreamedDocument::PdfStreamedDocument;
  using pdf::PdfDocument::GetCatalog;
};
// Target size of one block of filtered rows; cmyk_units rounds it down to whole rows, but never
// below one.
constexpr std::size_t kCmykBlockBytes = std::size_t{256} << 10;

// Failures inside the library surface as exceptions; each step returns a
// message instead, preferring what the sink said about the disk.
struct Failure {
  std::string text;
};

// The time is broken down in UTC, which is why the offset can be a fixed +00'00'. A time of 0
// gives D:19700101000000+00'00'.
std::string pdf_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S+00'00'", &tm);
  return text;
}

// The same instant as pdf_date in the form XMP uses: a time of 0 gives 1970-01-01T00:00:00Z. Both
// functions must keep to UTC, or the metadata and the document information would disagree.
std::string xmp_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// 16 bytes that name the file: random, or with a fixed time made from what
// the file describes, so that the same export gives the same bytes.
std::array<std::uint8_t, 16> identifier(const PdfPageSetup& page, const PdfOptions& options, const Canvas& canvas,
                                        char which) {
  std::array<std::uint8_t, 16> out{};
  // `which` keeps the identifiers of one export apart: 'd' and 'i' for the two XMP UUIDs, 'f' for
  // the trailer. Without it a reproducible export would use one value for all three. The seed
  // covers the time, the canvas size, the two options and the title, not the pixels. Adding a
  // field or changing their order changes the identifiers of every reproducible file.
  if (page.reproducible) {
    const std::string seed = std::string(1, which) + '\n' + std::to_string(page.created) + '\n' +
                             std::to_string(canvas.width) + 'x' + std::to_string(canvas.height) + '\n' +
                             (options.cmyk ? "cmyk\n" : "rgb\n") + (options.lossless ? "lossless\n" : "\n") +
                             page.title;
    std::uint8_t digest[EVP_MAX_MD_SIZE] = {};
    unsigned size = 0;
    EVP_Digest(seed.data(), seed.size(), digest, &size, EVP_sha256(), nullptr);
    // SHA-256 yields 32 bytes, of which the first 16 are kept.
    std::copy_n(digest, out.size(), out.begin());
  } else {
    std::random_device rd;
    // Only the low byte of each draw is used. If no random source is available the constructor or
    // the draw throws, which encode_pdf turns into a message.
    for (auto& b : out) b = static_cast<std::uint8_t>(rd());
  }
  return out;
}

// A version 4 UUID.
std::string make_uuid(const PdfPageSetup& page, const PdfOptions& options, const Canvas& canvas, char which) {
  auto b = identifier(page, options, canvas, which);
  // The high half of byte 6 is the version and the top two bits of byte 8 are the variant; the
  // other 122 bits stay as they were. For example 0xAB becomes 0x4B in byte 6, and 0xFF becomes
  // 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  // The text takes 36 characters and a terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Works byte by byte in a single pass, so the ampersands it inserts are not escaped again: "A&B"
// becomes "A&amp;B". The bytes of multi-byte UTF-8 characters are all 0x80 or above, so they match
// no case and pass through whole.
std::string xml_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The XMP packet PDF/X-4 requires, agreeing with the document information.
std::string xmp_packet(const PdfPageSetup& page, const PdfOptions& options, const Canvas& canvas) {
  // One date serves for creation, modification and metadata, and write_document derives the
  // information dictionary's dates from the same page.created.
  const std::string date = xmp_date(page.created);
  const std::string title = xml_escaped(page.title);
  // The title is the one free text put in, hence the one that is escaped. Producer, Trapped and
  // the PDF/X version are repeated in the information dictionary by write_document, so a change to
  // one of them belongs in both places.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\"\n"
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
         " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
         " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
         "<dc:format>application/pdf</dc:format>\n"
         "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title + "</rdf:li></rdf:Alt></dc:title>\n"
         "<xmp:CreateDate>" + date + "</xmp:CreateDate>\n"
         "<xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n"
         "<xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n"
         "<xmp:CreatorTool>QuiltBox</xmp:CreatorTool>\n"
         "<pdf:Producer>QuiltBox</pdf:Producer>\n"
         "<pdf:Trapped>False</pdf:Trapped>\n"
         "<xmpMM:DocumentID>uuid:" + make_uuid(page, options, canvas, 'd') + "</xmpMM:DocumentID>\n"
         "<xmpMM:InstanceID>uuid:" + make_uuid(page, options, canvas, 'i') + "</xmpMM:InstanceID>\n"
         "<xmpMM:VersionID>1</xmpMM:VersionID>\n"
         "<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
         "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>\n"
         "</rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

// A PDF rectangle: the lower left corner, then the upper right one, in points.
pdf::PdfVariant rect(double x0, double y0, double x1, double y1) {
  pdf::PdfArray a;
  for (double v : {x0, y0, x1, y1}) a.push_back(pdf::PdfVariant(v));
  return pdf::PdfVariant(a);
}

// Most significant byte first, the order zlib uses for its checksum: 0x11E60398 is stored as 11 E6
// 03 98.
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// CMYK rows, each filtered with the PNG "Sub" predictor over 4-byte pixels
// (cheap, and it halves what photos deflate to), in independent deflate
// blocks of one zlib stream. The canvas and transform must outlive the result.
UnitSource cmyk_units(const Canvas& canvas, const CmykTransform& transform) {
  // Four bytes per pixel and one leading byte that names the row's filter.
  const std::size_t line = std::size_t{canvas.width} * 4 + 1;
  // At least one row, since a single line may be longer than the target size and zero would divide
  // by zero below. For a width of 1000 a line has 4001 bytes, which gives 65 rows per block.
  const std::size_t rows_per_block = std::max<std::size_t>(1, kCmykBlockBytes / line);
  UnitSource source;
  // Rounded up so that the remaining rows get a block of their own: 200 rows at 65 per block make
  // 4 blocks, the last with 5 rows.
  source.count = (canvas.height + rows_per_block - 1) / rows_per_block;
  // One past the block's last row, cut off at the canvas: with 65 rows per block and a height of
  // 200, block 3 ends at 200 and not at 260.
  auto end_of = [&canvas, rows_per_block](std::size_t i) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * rows_per_block, canvas.height));
  };
  source.end_row = end_of;
  // The size of a full block, which is an upper bound for the last one.
  source.raw_bytes = [rows_per_block, line](std::size_t) { return rows_per_block * line; };
  // The count is copied into the closure because `source` itself is a local that goes away on
  // return. Each call fills buffers of its own, so blocks can be compressed at the same time.
  source.compress = [&canvas, &transform, rows_per_block, line, end_of,
                     count = source.count](std::size_t i) -> Result<EncodedUnit> {
    const std::size_t begin = i * rows_per_block, end = end_of(i);
    std::vector<std::uint8_t> filtered((end - begin) * line);
    std::vector<std::uint8_t> cmyk(line - 1);
    std::uint8_t* dst = filtered.data();
    for (std::size_t y = begin; y < end; ++y, dst += line) {
      transform.convert(canvas.row(static_cast<std::uint32_t>(y)), cmyk.data(), canvas.width);
      dst[0] = 1;  // Sub
      // The first pixel has no left neighbour, and the predictor takes the missing one as zero, so
      // its bytes are stored unchanged.
      for (std::size_t k = 0; k < 4 && k < cmyk.size(); ++k) dst[1 + k] = cmyk[k];
      // The difference is taken modulo 256 against the same ink of the pixel to the left: 10 after
      // 20 is stored as 246, and the reader gets 246 + 20 = 266, that is 10 again. Only bytes of
      // the same row are used, so a block needs nothing from the one before.
      for (std::size_t k = 4; k < cmyk.size(); ++k) dst[1 + k] = static_cast<std::uint8_t>(cmyk[k] - cmyk[k - 4]);
    }
    // The empty dictionary keeps the block from referring back to earlier ones. Only the final
    // block may finish the deflate data; an earlier one doing so would end the stream for a
    // reader.
    return deflate_block(kLevel, i + 1 == count, {}, filtered);
  };
  return source;
}

// The units of `source` as one zlib stream, handed to `write` in order.
Result<void> write_zlib(const UnitSource& source, WorkerPool& pool, Precoder* ahead,
                        const std::function<Result<void>(std::span<const std::uint8_t>)>& write) {
  const auto header = zlib_header(kLevel);
  // 1 is the Adler-32 of no data, the value to start combining from.
  uLong adler = 1;
  // Relies on being called once per unit in ascending order: the header goes before unit 0, the
  // checksum after the last, and the bytes between must follow the order of the rows.
  auto join = [&](std::size_t i, EncodedUnit& unit) -> Result<void> {
    if (i == 0) {
      if (auto r = write(header); !r) return r;
    }
    // Joins the checksum so far with the unit's own without reading the data again. The length is
    // that of the uncompressed data, and the order of the two checksums matters.
    adler = adler32_combine(adler, unit.adler, static_cast<z_off_t>(unit.length));
    if (auto r = write(unit.bytes); !r) return r;
    if (i + 1 < source.count) return {};
    std::uint8_t trailer[4];
    put32(trailer, static_cast<std::uint32_t>(adler));
    return write(trailer);
  };
  return encode_units(source, pool, ahead, join, "");
}

// The image's bytes as its filter expects them, into the open stream.
Result<void> write_image_data(const Canvas& canvas, std::uint16_t dpi, const PdfOptions& options,
                              const CmykTransform* cmyk, pdf::PdfStream& stream, const SinkDevice& device,
                              WorkerPool& pool, Precoder* ahead) {
  auto append = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    stream.Append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Append itself does not report that the sink has refused the bytes, so the device is asked
    // each time. Returning the failure here lets the encoders stop instead of compressing the rest
    // for nothing.
    if (device.failed()) return fail(device.error());
    return {};
  };
  // The precoder is not passed on for CMYK, whose units come from cmyk_units and are compressed
  // here.
  if (cmyk) return write_zlib(cmyk_units(canvas, *cmyk), pool, nullptr, append);
  // The PNG encoder's image data is exactly a Flate stream with the PNG
  // predictors over 3-byte pixels.
  if (options.lossless) return write_zlib(ahead ? ahead->source() : png_units(canvas), pool, ahead, append);
  // A JFIF header is harmless inside a PDF image.
  auto r = encode_jpeg(canvas, dpi, append, pool, {}, ahead);
  // encode_pdf puts its own prefix in front, so the JPEG one is taken off: "Cannot write JPEG:
  // disk full" ends up as "Cannot write PDF: disk full".
  if (!r) {
    constexpr std::string_view prefix = "Cannot write JPEG: ";
    std::string text = r.error();
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return fail(text);
  }
  return {};
}

// The streaming writer writes an object out, and frees it, once the next
// stream begins: objects are referred to by the references taken as they are
// made, never through their pointers afterwards.
pdf::PdfReference profile_stream(pdf::PdfVecObjects& objects, std::span<const std::uint8_t> bytes, int channels) {
  // Stores an ICC profile as a stream object and returns its reference. `channels` becomes the N
  // entry and must equal the number of components of the profile's colour space: 4 for the print
  // profile, 3 for sRGB. It is set before the data begins, as the dictionary is written ahead of
  // it. Unlike the image, the profile is compressed by the library.
  pdf::PdfObject* obj = objects.CreateObject();
  const pdf::PdfReference reference = obj->Reference();
  obj->GetDictionary().AddKey(pdf::PdfName("N"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(channels)));
  pdf::TVecFilters flate{pdf::ePdfFilter_FlateDecode};
  pdf::PdfStream* stream = obj->GetStream();
  stream->BeginAppend(flate);
  stream->Append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  stream->EndAppend();
  return reference;
}

// The order of the steps matters, because bytes already passed on cannot be changed: whatever an
// object refers to by reference is created first, and each dictionary is filled before its stream
// opens.
Result<void> write_document(const Canvas& canvas, std::uint16_t dpi, const PdfPageSetup& page,
                            const PdfOptions& options, SinkDevice& device, WorkerPool& pool, Precoder* ahead) {
  // Stays empty for RGB output, and from here on it serves as the switch between the two kinds of
  // file.
  std::optional<CmykTransform> cmyk;
  if (options.cmyk) {
    auto t = CmykTransform::create();
    if (!t) return fail(t.error());
    cmyk = std::move(*t);
  }
  auto check = [&]() -> Result<void> {
    if (device.failed()) return fail(device.error());
    return {};
  };
  // PDF/X-1a:2003 builds on PDF 1.4 and PDF/X-4 on PDF 1.6.
  StreamedDocument doc(&device, options.cmyk ? pdf::ePdfVersion_1_4 : pdf::ePdfVersion_1_6);
  pdf::PdfVecObjects& objects = *doc.GetObjects();

  // The print profile goes into both kinds of file, as the output intent refers to it even when
  // the image is RGB.
  const pdf::PdfReference intent_profile = profile_stream(objects, print_profile_bytes(), 4);
  if (auto r = check(); !r) return r;

  // Made before the image, whose dictionary must be complete before its
  // data begins.
  std::optional<pdf::PdfReference> srgb;
  if (!cmyk) {
    srgb = profile_stream(objects, srgb_icc_profile(), 3);
    if (auto r = check(); !r) return r;
  }
  pdf::PdfObject* image = objects.CreateObject("XObject");
  const pdf::PdfReference image_reference = image->Reference();
  pdf::PdfDictionary& dict = image->GetDictionary();
  dict.AddKey(pdf::PdfName("Subtype"), pdf::PdfName("Image"));
  dict.AddKey(pdf::PdfName("Width"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(canvas.width)));
  dict.AddKey(pdf::PdfName("Height"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(canvas.height)));
  dict.AddKey(pdf::PdfName("BitsPerComponent"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(8)));
  if (cmyk) {
    // Needs no profile of its own: device colours are read through the output intent.
    dict.AddKey(pdf::PdfName("ColorSpace"), pdf::PdfName("DeviceCMYK"));
  } else {
    pdf::PdfArray space;
    space.push_back(pdf::PdfName("ICCBased"));
    space.push_back(*srgb);
    dict.AddKey(pdf::PdfName("ColorSpace"), space);
  }
  // Must agree with the branches of write_image_data, which deflates for CMYK and lossless output
  // and writes a JPEG otherwise.
  const bool flate = cmyk || options.lossless;
  dict.AddKey(pdf::PdfName("Filter"), pdf::PdfName(flate ? "FlateDecode" : "DCTDecode"));
  if (flate) {
    pdf::PdfDictionary parms;
    // 15 announces PNG predictors, with the byte at the start of each row naming the filter used
    // for it. Colors, BitsPerComponent and Columns tell the reader the row length: 1000 CMYK
    // pixels make 4000 bytes after the filter byte.
    parms.AddKey(pdf::PdfName("Predictor"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(15)));
    parms.AddKey(pdf::PdfName("Colors"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(cmyk ? 4 : 3)));
    parms.AddKey(pdf::PdfName("BitsPerComponent"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(8)));
    parms.AddKey(pdf::PdfName("Columns"), pdf::PdfVariant(static_cast<pdf::pdf_int64>(canvas.width)));
    dict.AddKey(pdf::PdfName("DecodeParms"), parms);
  }
  // The data arrives compressed already: no filter of the library's own, and
  // the filter keys above stay.
  pdf::PdfStream* data = image->GetStream();
  data->BeginAppend(pdf::TVecFilters(), true, false);
  auto written = write_image_data(canvas, dpi, options, cmyk ? &*cmyk : nullptr, *data, device, pool, ahead);
  if (!written) return written;
  data->EndAppend();
  if (auto r = check(); !r) return r;

  // The sheet is the trimmed page with the bleed added on all four sides. A trim of 595.28 ×
  // 841.89 points with a bleed of 8.5 gives 612.28 × 858.89.
  const double width = page.trim_width_pt + 2 * page.bleed_pt;
  const double height = page.trim_height_pt + 2 * page.bleed_pt;
  pdf::PdfPage* sheet = doc.CreatePage(pdf::PdfRect(0, 0, width, height));
  pdf::PdfDictionary& sheet_dict = sheet->GetObject()->GetDictionary();
  sheet_dict.AddKey(pdf::PdfName("BleedBox"), rect(0, 0, width, height));
  // Inset by the bleed, so with the same numbers the box runs from (8.5, 8.5) to (603.78, 850.39).
  sheet_dict.AddKey(pdf::PdfName("TrimBox"), rect(page.bleed_pt, page.bleed_pt, page.bleed_pt + page.trim_width_pt,
                                                   page.bleed_pt + page.trim_height_pt));
  pdf::PdfDictionary xobjects;
  // The name has to match the one the page contents draw.
  xobjects.AddKey(pdf::PdfName("Im0"), image_reference);
  sheet->GetResources()->GetDictionary().AddKey(pdf::PdfName("XObject"), xobjects);
  char contents[128];
  // An image is drawn into the unit square, so the matrix scales it to the whole sheet, bleed
  // included. q and Q keep that matrix from outlasting the drawing.
  const int n = std::snprintf(contents, sizeof contents, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", width, height);
  pdf::PdfStream* drawing = sheet->GetContentsForAppending()->GetStream();
  drawing->BeginAppend();
  drawing->Append(contents, static_cast<std::size_t>(n));
  drawing->EndAppend();
  if (auto r = check(); !r) return r;

  pdf::PdfDictionary intent;
  intent.AddKey(pdf::PdfName("Type"), pdf::PdfName("OutputIntent"));
  intent.AddKey(pdf::PdfName("S"), pdf::PdfName("GTS_PDFX"));
  intent.AddKey(pdf::PdfName("OutputConditionIdentifier"), pdf::PdfString(kPrintCondition));
  intent.AddKey(pdf::PdfName("OutputCondition"), pdf::PdfString(kPrintConditionInfo));
  intent.AddKey(pdf::PdfName("RegistryName"), pdf::PdfString(kPrintRegistry));
  intent.AddKey(pdf::PdfName("Info"), pdf::PdfString(kPrintConditionInfo));
  intent.AddKey(pdf::PdfName("DestOutputProfile"), intent_profile);
  pdf::PdfArray intents;
  intents.push_back(intent);
  pdf::PdfDictionary& catalog = doc.GetCatalog()->GetDictionary();
  catalog.AddKey(pdf::PdfName("OutputIntents"), intents);

  // Only the PDF/X-4 file carries an XMP packet; the CMYK file states its conformance in the
  // information dictionary alone.
  if (!cmyk) {
    const std::string packet = xmp_packet(page, options, canvas);
    pdf::PdfObject* metadata = objects.CreateObject("Metadata");
    const pdf::PdfReference metadata_reference = metadata->Reference();
    metadata->GetDictionary().AddKey(pdf::PdfName("Subtype"), pdf::PdfName("XML"));
    pdf::PdfStream* xml = metadata->GetStream();
    // The empty filter list leaves the packet as plain text in the file, where tools can find it
    // without decoding streams.
    xml->BeginAppend(pdf::TVecFilters());
    xml->Append(packet.data(), packet.size());
    xml->EndAppend();
    if (auto r = check(); !r) return r;
    catalog.AddKey(pdf::PdfName("Metadata"), metadata_reference);
  }

  pdf::PdfInfo* info = doc.GetInfo();
  // The cast marks the title's bytes as UTF-8 for the library.
  info->SetTitle(pdf::PdfString(reinterpret_cast<const pdf::pdf_utf8*>(page.title.c_str())));
  info->SetCreator(pdf::PdfString("QuiltBox"));
  info->SetProducer(pdf::PdfString("QuiltBox"));
  info->SetTrapped(pdf::PdfName("False"));
  pdf::PdfDictionary& info_dict = info->GetObject()->GetDictionary();
  // Taken from the page setup and not from the clock, so that a reproducible export repeats its
  // dates.
  const std::string date = pdf_date(page.created);
  info_dict.AddKey(pdf::PdfName("CreationDate"), pdf::PdfString(date));
  info_dict.AddKey(pdf::PdfName("ModDate"), pdf::PdfString(date));
  if (cmyk) {
    // The 2003 edition names the conformance level in the version itself.
    info_dict.AddKey(pdf::PdfName("GTS_PDFXVersion"), pdf::PdfString("PDF/X-1a:2003"));
  } else {
    info_dict.AddKey(pdf::PdfName("GTS_PDFXVersion"), pdf::PdfString("PDF/X-4"));
  }
  // Writes the remaining objects, the cross-reference table and the trailer. It has to come before
  // finish, which searches the device's last bytes for that trailer.
  doc.Close();
  if (auto r = check(); !r) return r;
  // The library's own identifier is made from the second it runs in, which
  // two exports can share.
  const auto id = identifier(page, options, canvas, 'f');
  // Overwrites both halves of the identifier with digits of the same length, so no offset in the
  // file moves, and then passes the held-back tail to the sink. The check after it catches a
  // failure in that last write.
  device.finish(id);
  return check();
}

}  // namespace

// Turns every failure into one message with a single prefix. The device is declared outside the
// try block, so it outlives the document that writes to it and can still be asked for its error in
// the handlers.
Result<void> encode_pdf(const Canvas& canvas, std::uint16_t dpi, const PdfPageSetup& page, const PdfOptions& options,
                        const ByteSink& sink, WorkerPool& pool, Precoder* ahead) {
  SinkDevice device(sink);
  Result<void> r;
  try {
    r = write_document(canvas, dpi, page, options, device, pool, ahead);
  } catch (const pdf::PdfError& e) {
    // A sink failure may be what made the library throw, and its message says more than the
    // library's error code.
    r = fail(device.failed() ? device.error() : std::string(pdf::PdfError::ErrorMessage(e.GetError())));
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise catch it as its base
    // class.
    r = fail("out of memory");
  } catch (const std::exception& e) {
    r = fail(device.failed() ? device.error() : std::string(e.what()));
  }
  if (!r) return fail("Cannot write PDF: " + r.error());
  return {};
}

}  // namespace qb
