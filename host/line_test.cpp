// The simulated line on the simulated clock: keys and their time-outs, the
// caller's hang-up, recordings and their silence, and the answers of calls,
// connections and fax sends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host/host.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::ScratchDir;

constexpr int64_t kStart = 1800000000;  // seconds since 1970

// A stand-in module: Start runs the test's body on the record.
std::function<void(HostRecord*)> body;
int BodyStart(HostRecord* rec) {
  body(rec);
  return 0;
}

class LineTest : public testing::Test {
 protected:
  void SetUp() override {
    HostClockSimulate(&host, kStart, "UTC");
    module.Start = BodyStart;
    module.StartRequest = BodyStart;
    HostInitRecord(&rec, "linetest", "100", "200");
  }
  void TearDown() override {
    HostActivate(nullptr);
    PlatformClockReal();
  }
  // Runs the body as a module's Start; returns the milliseconds it took.
  int64_t Run(std::function<void(HostRecord*)> f) {
    body = std::move(f);
    int64_t t0 = PlatformTimeNowMs();
    HostRunStart(&host, &module, &rec);
    return PlatformTimeNowMs() - t0;
  }

  Host host;
  LoadedModule module;
  static HostRecord rec;
};
HostRecord LineTest::rec;

TEST_F(LineTest, GetKeyWaitsOnTheSimulatedClock) {
  host.line.keys_ahead = "1";
  host.line.keys = {{5000, '7'}, {30000, '#'}, {31000, '9'}};
  std::string got;
  std::vector<int64_t> at;
  Run([&](HostRecord* r) {
    auto key = [&](int timeout) {
      char k = r->GetKey(r, timeout);
      got += k ? k : '-';
      at.push_back(PlatformTimeNowMs() - kStart * 1000);
    };
    key(0);      // typed ahead: at once
    key(0);      // nothing there: at once
    key(10000);  // '7' comes at 5000
    key(10000);  // nothing until 15000
    r->Say(r, "@20000");
    key(0);  // the queued pause plays; '#' at 30000 ends it
    r->ClearKeys(r);
    key(0);  // '9' comes at 31000, after the pause was cut short: not yet
  });
  EXPECT_EQ(got, "1-7-#-");
  EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 5000, 15000, 30000, 30000}));
  EXPECT_EQ(host.transcript[2], "GetKey(rec, 10000) = '7'  -- after 5000 ms");
}

TEST_F(LineTest, TheCallerHangsUpWhileTheModuleWaits) {
  host.line.hangup_at_ms = 2500;
  int64_t took = Run([](HostRecord* r) {
    r->Say(r, "p_hello");
    EXPECT_EQ(r->GetKey(r, 10000), 0);  // ends at the hang-up
    EXPECT_NE(r->call_ended, 0);
    EXPECT_EQ(r->Say(r, "p_bye"), 0);  // no output after the end of the call
  });
  EXPECT_EQ(took, 2500);
  EXPECT_EQ(rec.call_start, kStart);
  // A module that polls call_ended in its own sleeps sees the hang-up too.
  HostInitRecord(&rec, "linetest", "100", "200");
  host.line.hangup_at_ms = 1200;
  int polls = 0;
  Run([&](HostRecord* r) {
    while (!r->call_ended && polls < 100) {
      Sleep(500);
      ++polls;
    }
  });
  EXPECT_EQ(polls, 3);
}

TEST_F(LineTest, RecordingFollowsSpeechAndSilence) {
  std::string dir = ScratchDir("line_recording") + "/";
  host.record_folder = dir;
  host.line.recordings = {{3000}};
  // The message recorder's loop: initial limit 8 s, end limit 3 s, 60 s at most.
  int elapsed = 0;
  std::vector<int> silence_seen;
  Run([&](HostRecord* r) {
    r->RecordStart(r, "/record/msg_1.pcm", 0);
    r->silence_ms = 0;
    int limit = 8000;
    for (;;) {
      if (r->call_ended) break;
      Sleep(100);
      elapsed += 100;
      if (elapsed % 1000 == 0) silence_seen.push_back(r->silence_ms);
      if (elapsed > limit) limit = 3000;
      if (elapsed >= 60000) break;
      if (r->silence_ms >= limit) break;
    }
    r->RecordStop(r);
  });
  EXPECT_EQ(elapsed, 8100);
  EXPECT_EQ(silence_seen, (std::vector<int>{0, 0, 0, 1000, 2000, 3000, 4000, 5000}));
  EXPECT_STREQ(rec.record_path, (dir + "msg_1.pcm").c_str());
  struct stat sb;
  ASSERT_EQ(stat(rec.record_path, &sb), 0);
  EXPECT_EQ(sb.st_size, 8100 * 16);
  // sox as witness: 8.1 s of 8 kHz 16-bit audio whose loud part is the speech.
  std::string cmd = "sox -t raw -r 8000 -e signed -b 16 -c 1 '" + std::string(rec.record_path) +
                    "' -n trim 0 3 stat 2>&1; sox -t raw -r 8000 -e signed -b 16 -c 1 '" + rec.record_path +
                    "' -n trim 3 stat 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<double> max_amp;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    double v;
    if (sscanf(line, "Maximum amplitude: %lf", &v) == 1) max_amp.push_back(v);
  }
  pclose(p);
  ASSERT_EQ(max_amp.size(), 2u);
  EXPECT_GT(max_amp[0], 0.2);
  EXPECT_EQ(max_amp[1], 0.0);

  // A path outside "/record/" is not recorded into.
  Run([](HostRecord* r) { r->RecordStart(r, "/record/../../etc/x.pcm", 0); });
  EXPECT_NE(host.transcript[host.transcript.size() - 2].find("refused"), std::string::npos);
}

TEST_F(LineTest, CallsConnectionsAndFaxSendsAnswerFromTheScript) {
  HostLineAnswer busy;
  busy.result = 0;
  busy.line_result = 0x3491;
  busy.duration_ms = 20000;
  host.line.make_calls = {busy, HostLineAnswer{}};
  HostLineAnswer hung;
  hung.result = 0;
  hung.connect_cause = 0x3483;
  hung.abort_code = -1;
  hung.line_result = 0x3314;
  host.line.connects = {hung};
  HostLineAnswer sent;
  sent.line_result = 0;
  sent.pages_sent = 3;
  sent.remote_station_id = "+49 30 1234";
  sent.replace_request = true;
  HostLineAnswer broken;  // the remote side hung up after two pages
  broken.result = 0;
  broken.line_result = 0x3314;
  broken.pages_sent = 2;
  host.line.fax_sends = {sent, broken, HostLineAnswer{}};
  static RequestPacket packet;
  memset(&packet, 0, sizeof packet);
  strcpy(packet.target_id, "0301234");
  int64_t took = Run([&](HostRecord* r) {
    EXPECT_EQ(r->MakeCall(r, 0, "0301234", 0), 0);
    EXPECT_EQ(r->line_result, 0x3491);
    EXPECT_EQ(r->MakeCall(r, 0, "0301234", 0), 1);
    EXPECT_EQ(r->ConnectCall(r, "0407", 0, 20), 0);
    EXPECT_EQ(r->connect_cause, 0x3483);
    EXPECT_EQ(r->abort_code, -1);
    EXPECT_EQ(r->line_result, 0x3314);
    EXPECT_NE(r->call_ended, 0);
    r->request = &packet;
    EXPECT_EQ(r->SendFax(r, "0301234", 0, &packet), 1);
    EXPECT_EQ(r->fax_pages_sent, 3);
    EXPECT_STREQ(r->remote_station_id, "+49 30 1234");
    EXPECT_NE(r->request, &packet);
    ASSERT_NE(r->request, nullptr);
    EXPECT_STREQ(r->request->target_id, "0301234");
    EXPECT_EQ(r->SendFax(r, "0301234", 0, &packet), 0);
    EXPECT_EQ(r->line_result, 0x3314);
    EXPECT_EQ(r->fax_pages_sent, 2);
    EXPECT_EQ(r->SendFax(r, "0301234", 0, &packet), 1);
    EXPECT_EQ(r->fax_pages_sent, 1) << "one page when the answer names none";
  });
  EXPECT_EQ(took, 20000);
}

// The pages a sent document has are counted from its structure (SFF page
// headers, TIFF directories), never by decoding them: a TIFF whose pages are
// too large for a page bitmap still has its two pages.
TEST_F(LineTest, SentDocumentPagesComeFromItsStructure) {
  std::string tif = ScratchDir("line_sent_pages") + "/huge-pages.tif";
  TIFF* t = TIFFOpen(tif.c_str(), "w");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> row(750, 0);
  for (int page = 0; page < 2; page++) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 6000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8000u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8000u);
    for (uint32_t y = 0; y < 8000; y++) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  FILE* f = fopen(tif.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string tiff_bytes;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) tiff_bytes.append(buf, n);
  fclose(f);
  std::string sff_bytes = HostFaxDrawPages(3);
  ASSERT_FALSE(sff_bytes.empty());
  struct {
    std::string* document;
    int pages;
  } cases[] = {{&tiff_bytes, 2}, {&sff_bytes, 3}};
  host.line.fax_sends = {HostLineAnswer{}, HostLineAnswer{}};
  static RequestPacket packet;
  Run([&](HostRecord* r) {
    for (auto& c : cases) {
      memset(&packet, 0, sizeof packet);
      strcpy(packet.target_id, "0301234");
      packet.data = c.document->data();
      packet.content_size = static_cast<int32_t>(c.document->size());
      EXPECT_EQ(r->SendFax(r, "0301234", 0, &packet), 1);
      EXPECT_EQ(r->fax_pages_sent, c.pages);
    }
  });
  int found = 0;
  for (const std::string& line : host.transcript) {
    if (line.find("SendFax(") == 0 && line.find(" 2 pages, ") != std::string::npos) found |= 1;
    if (line.find("SendFax(") == 0 && line.find(" 3 pages, ") != std::string::npos) found |= 2;
  }
  EXPECT_EQ(found, 3);
}

}  // namespace
