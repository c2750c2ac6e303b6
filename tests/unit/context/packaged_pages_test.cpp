// Serving packaged pages: the Brotli round trip, exact lookups, corrupt streams, and the pages that
// the build packages.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

#include "context/inner.h"

namespace {

// Compresses at quality 5 with the default window into a buffer sized by
// BrotliEncoderMaxCompressedSize; the call writes the length it used back into size, which then
// trims the vector.
std::vector<uint8_t> compress(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    content.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PackagedPages, ServesTheDecompressedBytesOfExactlyTheNamedPath) {
  std::vector<uint8_t> noise(300 * 1024);  // larger than any single output step
  // A fixed seed of 7 makes the noise, and so its stream, the same on every run.
  std::mt19937 random(7);
  for (auto& byte : noise) byte = static_cast<uint8_t>(random());
  const std::vector<std::vector<uint8_t>> contents = {
      bytes(""), bytes("<!doctype html><p>Hi \xe2\x80\x94</p>"), std::vector<uint8_t>(1 << 20, 'a'), noise};
  std::vector<std::vector<uint8_t>> streams;
  for (const auto& content : contents) streams.push_back(compress(content));
  const platform::PackagedPage table[] = {
      {"/empty.html", "text/html", streams[0]},
      {"/index.html", "text/html; charset=utf-8", streams[1]},
      {"/big.txt", "text/plain", streams[2]},
      {"/noise.bin", "application/octet-stream", streams[3]},
  };
  // PackagedPages refers to the entries of table: find returns pointers into it, as checked below.
  platform::PackagedPages pages(table);

  for (size_t i = 0; i < std::size(table); ++i) {
    auto served = pages.serve(table[i].path);
    ASSERT_TRUE(served.ok()) << table[i].path << ": " << served.error().message;
    EXPECT_EQ(*served, contents[i]) << table[i].path;
    EXPECT_EQ(pages.find(table[i].path), &table[i]);
  }
  // Lookup is exact: no slash is added, no case is folded, no trailing slash or query is stripped,
  // no path is normalised, and "/" maps to no index page.
  for (const char* path : {"index.html", "/INDEX.html", "/index.html/", "/index.html?x=1", "/index.htm", "/",
                           "", "/../index.html", "//index.html"}) {
    EXPECT_EQ(pages.find(path), nullptr) << path;
    auto served = pages.serve(path);
    EXPECT_FALSE(served.ok()) << path;
  }
  // A default-constructed PackagedPages holds no pages and serves nothing.
  EXPECT_FALSE(platform::PackagedPages().serve("/index.html").ok());
}

TEST(PackagedPages, ACorruptStreamAnswersAnError) {
  std::vector<uint8_t> content = bytes(std::string(5000, 'x') + "the end");
  std::vector<uint8_t> good = compress(content);
  // Keeps only the first half of a valid stream.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> trailing = good;
  // A valid stream followed by one extra byte must also fail, so data past the end of the stream
  // is rejected.
  trailing.push_back(0x00);
  std::vector<uint8_t> flipped = good;
  // XORs every third byte, starting at byte 0.
  for (size_t i = 0; i < flipped.size(); i += 3) flipped[i] ^= 0xa5;
  std::vector<uint8_t> garbage = bytes("this is not brotli at all, not even close");
  std::vector<uint8_t> empty;

  // Each stream is served from its own one-page table; a stream with no bytes at all must fail as
  // well.
  for (const auto& stream : {truncated, trailing, flipped, garbage, empty}) {
    const platform::PackagedPage table[] = {{"/page.html", "text/html", stream}};
    auto served = platform::PackagedPages(table).serve("/page.html");
    EXPECT_FALSE(served.ok()) << "a stream of " << stream.size() << " bytes was served";
  }
}

// Serves a path as text, recording a failure and returning "" if serving fails, so callers can
// keep checking.
std::string served_text(const platform::PackagedPages& pages, std::string_view path) {
  auto served = pages.serve(path);
  EXPECT_TRUE(served.ok()) << path;
  return served.ok() ? std::string(served->begin(), served->end()) : "";
}

// Reads four bytes as an unsigned big-endian integer; each char is cast to uint8_t first so that
// bytes above 0x7f do not sign-extend.
uint32_t big_endian(const std::string& data, size_t at) {
  return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
         uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
}

TEST(PackagedPages, TheProgramCarriesItsThreePages) {
  platform::PackagedPages pages = korvenwyld::packaged_pages();
  // The pages come back sorted by path.
  ASSERT_EQ(pages.all().size(), 3u);
  EXPECT_EQ(pages.all()[0].path, "/index.html");
  EXPECT_EQ(pages.all()[1].path, "/logo.png");
  EXPECT_EQ(pages.all()[2].path, "/pill.html");
  EXPECT_EQ(pages.find("/index.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(pages.find("/pill.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(pages.find("/logo.png")->content_type, "image/png");

  // The connection page opens the configured web host's sign-in page.
  std::string index = served_text(pages, "/index.html");
  // The page must contain the configured origin followed by "/desktop-auth", so the origin has
  // been substituted into the page.
  EXPECT_NE(index.find(korvenwyld::desktop_config().web_origin + "/desktop-auth"), std::string::npos);
  EXPECT_NE(index.find("logo.png"), std::string::npos);
  for (const char* path : {"/index.html", "/pill.html"}) {
    std::string page = served_text(pages, path);
    // The origin placeholder must not remain in either page.
    EXPECT_EQ(page.find("@KORVENWYLD_WEB_ORIGIN@"), std::string::npos) << path;
    EXPECT_NE(page.find("<html"), std::string::npos) << path;
  }

  // The logo: a 1024 x 1024 PNG with 8-bit RGBA samples.
  std::string logo = served_text(pages, "/logo.png");
  // 33 bytes are the 8-byte signature plus the IHDR chunk's 4-byte length, 4-byte type, 13 data
  // bytes and 4-byte CRC; the reads below go up to byte 25.
  ASSERT_GT(logo.size(), 33u);
  EXPECT_EQ(logo.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(logo.substr(12, 4), "IHDR");
  // IHDR data starts at byte 16, with the width at 16 and the height at 20.
  EXPECT_EQ(big_endian(logo, 16), 1024u);
  EXPECT_EQ(big_endian(logo, 20), 1024u);
  EXPECT_EQ(logo[24], 8);  // bit depth
  EXPECT_EQ(logo[25], 6);  // colour type: RGBA
  for (const char* path : {"/index.html", "/pill.html"}) {
    // Only the two HTML pages are checked for being stored smaller than they are served.
    EXPECT_LT(pages.find(path)->brotli.size(), served_text(pages, path).size())
        << path << " is stored compressed";
  }
}

}  // namespace
