#!/usr/bin/env python3
"""soundtake and voicebake run as the web front end runs them: a fresh process
per request, parameters in the environment only, standard input closed or
holding a request body. Inputs are made at test time by sox and espeak-ng;
results are read back by sox.

Environment: VAUN_BIN (the build's bin folder), VAUN_TEST_ADAPTERS (the test
speech adapters), VAUN_TEST_TMP (scratch space).
"""
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from toolrun import read_bytes, sh

BIN = os.environ.get("VAUN_BIN", "build/bin")
ADAPTERS = os.environ.get("VAUN_TEST_ADAPTERS", "build/tests/adapters")
SCRATCH_ROOT = os.environ.get("VAUN_TEST_TMP", tempfile.gettempdir())
KEPT_FOLDERS = ("VAUN_COMMON_APPDATA", "VAUN_USER_APPDATA", "VAUN_EVENT_STORE", "VAUN_RUNTIME_DIR")

FORMAT_ERROR = b"Konvertierungs- oder Formatfehler\n"


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sox_info(path, *extra):
    """soxi's rate, channels, bits and sample count of a file."""
    return tuple(int(sh("soxi", opt, *extra, path)) for opt in ("-r", "-c", "-b", "-s"))


def raw_stat(path, rate=8000):
    """sox's statistics of a raw prompt (16-bit mono) as a dict."""
    out = subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1",
                          path, "-n", "stat"], check=True, capture_output=True, text=True).stderr
    stats = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            try:
                stats[key.strip()] = float(value.split()[0])
            except (ValueError, IndexError):
                pass
    return stats


def wav_stat(path):
    out = subprocess.run(["sox", path, "-n", "stat"], check=True, capture_output=True, text=True).stderr
    stats = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            try:
                stats[key.strip()] = float(value.split()[0])
            except (ValueError, IndexError):
                pass
    return stats


def insert_chunk(wav_path, out_path, chunk_id, payload):
    """Copies a RIFF/WAVE file with one more chunk (and its pad byte) before "data"."""
    data = read_bytes(wav_path)
    at = data.index(b"data", 12)
    chunk = chunk_id + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
    out = data[:at] + chunk + data[at:]
    out = out[:4] + struct.pack("<I", len(out) - 8) + out[8:]
    write_bytes(out_path, out)


def make_extensible(wav_path, out_path):
    """The same 16-bit PCM samples under a WAVE_FORMAT_EXTENSIBLE format chunk."""
    data = read_bytes(wav_path)
    channels, rate, byte_rate, align, bits = struct.unpack("<HIIHH", data[22:36])
    subformat = bytes.fromhex("0100000000001000800000aa00389b71")
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, byte_rate, align, bits, 22, bits, 0) + subformat
    at = data.index(b"data", 12)
    out = b"RIFF" + b"\0\0\0\0" + b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + data[at:]
    out = out[:4] + struct.pack("<I", len(out) - 8) + out[8:]
    write_bytes(out_path, out)


class GatewayCase(unittest.TestCase):
    def setUp(self):
        os.makedirs(SCRATCH_ROOT, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="gateway-", dir=SCRATCH_ROOT)
        self.out_dir = os.path.join(self.dir, "out")
        os.mkdir(self.out_dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, program, variables, body=None, extra_env=None, close_stdin=False, umask=None):
        """One request: environment only; standard input empty, closed, or holding body."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0")}
        # The folders of the test environment: the gateways' data folder and
        # log stay in the build tree, never in the machine's /var/lib/vaun.
        env.update({k: os.environ[k] for k in KEPT_FOLDERS if os.environ.get(k)})
        env.update(extra_env or {})
        env.update(variables)
        proc = subprocess.run([os.path.join(BIN, program)], env=env, capture_output=True,
                              input=body if body is not None else None,
                              stdin=subprocess.DEVNULL if body is None else None,
                              preexec_fn=lambda: (os.close(0) if close_stdin else None,
                                                  os.umask(umask) if umask is not None else None),
                              timeout=120)
        return proc.stdout, proc.returncode, proc.stderr


class SoundTakeTest(GatewayCase):
    def take(self, source, dest, body=None):
        out, code, err = self.run_program("soundtake", {"file": source, "dest": dest}, body)
        return out, code

    def assert_prompt(self, raw_path, seconds, tolerance=0.06):
        stats = raw_stat(raw_path)
        self.assertAlmostEqual(stats["Length (seconds)"], seconds, delta=tolerance)
        # Quieter uploads are raised to the peak 28000 (0.854 of full scale).
        self.assertAlmostEqual(stats["Maximum amplitude"], 28000 / 32768, delta=0.03)

    def test_uploads_become_8khz_mono_prompts(self):
        # 1 s of silence, 1 s of tone, 1 s of silence: the trim keeps 500 ms
        # on either side of the tone, so 2 s remain.
        cases = [
            ("stereo-44k.wav", ["-r", "44100", "-c", "2", "-b", "16"]),
            ("alaw-8k.wav", ["-r", "8000", "-c", "1", "-e", "a-law"]),
            ("ulaw-8k.wav", ["-r", "8000", "-c", "1", "-e", "u-law"]),
            ("mono-16k.wav", ["-r", "16000", "-c", "1", "-b", "16"]),
        ]
        for name, fmt in cases:
            with self.subTest(name):
                src = self.path(name)
                sh("sox", "-n", *fmt, src, "synth", "1", "sine", "440", "vol", "0.3", "pad", "1", "1")
                before = read_bytes(src)
                dest = os.path.join(self.out_dir, name + ".pcm")
                self.assertEqual(self.take(src, dest), (b"OK", 0))
                self.assert_prompt(dest, 2.0)
                self.assertEqual(read_bytes(src), before)

    def test_stereo_channels_are_averaged(self):
        # Left carries the tone, right is silent: the prompt has half of it
        # before normalisation, which raises it to the peak again; with the
        # right channel inverted the two cancel out to silence.
        src = self.path("lr.wav")
        sh("sox", "-D", "-n", "-r", "8000", "-c", "2", "-b", "16", src, "synth", "1", "sine", "300", "sine", "300",
           "vol", "0.5", "remix", "1", "2v-1")
        dest = self.path("lr.pcm")
        self.assertEqual(self.take(src, dest), (b"OK", 0))
        self.assertLess(raw_stat(dest)["Maximum amplitude"], 0.001)

    def test_speech_from_espeak(self):
        src = self.path("speech.wav")
        sh("espeak-ng", "-v", "de", "-w", src, "Guten Tag, dies ist eine Ansage.")
        dest = os.path.join(self.out_dir, "speech.wav")
        self.assertEqual(self.take(src, dest), (b"OK", 0))
        rate, channels, bits, _ = sox_info(dest)
        self.assertEqual((rate, channels, bits), (8000, 1, 16))
        data = read_bytes(dest)
        self.assertEqual(data[:4], b"RIFF")
        pcm = self.path("speech.pcm")
        write_bytes(pcm, data[44:])
        stats = raw_stat(pcm)
        self.assertGreater(stats["Length (seconds)"], 1.0)
        self.assertGreater(stats["RMS     amplitude"], 0.05)
        # Normalised to 28000 at 22 kHz; the rate conversion smooths the peaks a little.
        self.assertGreater(stats["Maximum amplitude"], 0.7)
        self.assertLessEqual(stats["Maximum amplitude"], 28000 / 32768 + 0.001)

    def test_list_chunk_before_data(self):
        plain = self.path("plain.wav")
        sh("sox", "-n", "-r", "16000", "-c", "1", "-b", "16", plain, "synth", "0.5", "sine", "500", "vol", "0.2")
        listed = self.path("listed.wav")
        # An odd-sized chunk: the reader must step over its pad byte too.
        insert_chunk(plain, listed, b"LIST", b"INFOICMT\x07\0\0\0comment")
        self.assertEqual(sh("soxi", "-s", listed).strip(), "8000")  # sox reads it too
        self.assertEqual(self.take(listed, self.path("a.pcm")), (b"OK", 0))
        self.assertEqual(self.take(plain, self.path("b.pcm")), (b"OK", 0))
        self.assertEqual(read_bytes(self.path("a.pcm")), read_bytes(self.path("b.pcm")))

    def test_wav_destination_keeps_its_header(self):
        src = self.path("tone.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "1", "sine", "440", "vol", "0.3",
           "pad", "1", "1")
        dest = os.path.join(self.out_dir, "prompt.WAV")
        self.assertEqual(self.take(src, dest), (b"OK", 0))
        data = read_bytes(dest)
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(struct.unpack("<HHI", data[20:28]), (1, 1, 8000))
        # The samples are trimmed at both ends, and the header counts what is kept.
        self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data) - 8)
        self.assertEqual(struct.unpack("<I", data[40:44])[0], len(data) - 44)
        self.assertAlmostEqual((len(data) - 44) / 16000, 2.0, delta=0.01)
        self.assertEqual(int(sh("soxi", "-s", dest)), (len(data) - 44) // 2)
        # One sample gives an empty prompt with its whole header; all silence
        # keeps whole samples.
        header = read_bytes(src)[:36]
        write_bytes(self.path("one.wav"), header + b"data" + struct.pack("<Ih", 2, 10000))
        self.assertEqual(self.take(self.path("one.wav"), dest), (b"OK", 0))
        data = read_bytes(dest)
        self.assertEqual((len(data), struct.unpack("<I", data[40:44])[0]), (44, 0))
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", self.path("quiet.wav"), "trim", "0", "1")
        self.assertEqual(self.take(self.path("quiet.wav"), self.path("quiet.pcm")), (b"OK", 0))
        self.assertEqual(len(read_bytes(self.path("quiet.pcm"))) % 2, 0)

    def test_true_rates_and_no_folding(self):
        # 3 s at 44100 Hz are 24000 samples at 8 kHz (at 44000 Hz they
        # would be 24054: longer and lower).
        src = self.path("tone44.wav")
        sh("sox", "-n", "-r", "44100", "-c", "1", "-b", "16", src, "synth", "3", "sine", "1000", "vol", "0.3")
        self.assertEqual(self.take(src, self.path("tone.pcm")), (b"OK", 0))
        self.assertAlmostEqual(len(read_bytes(self.path("tone.pcm"))) / 2, 24000, delta=3)
        self.assertAlmostEqual(raw_stat(self.path("tone.pcm"))["RMS     amplitude"], 28000 / 32768 / 2 ** 0.5,
                               delta=0.02)
        # Tones above 4 kHz cannot be kept at 8 kHz; they must not fold back
        # into the band below it: what comes out is more than 40 dB down.
        for freq in ("4500", "5000"):
            with self.subTest(freq):
                src = self.path("high%s.wav" % freq)
                sh("sox", "-n", "-r", "44100", "-c", "1", "-b", "16", src, "synth", "1", "sine", freq, "vol", "0.3")
                dest = self.path("high%s.pcm" % freq)
                self.assertEqual(self.take(src, dest), (b"OK", 0))
                self.assertLess(raw_stat(dest)["RMS     amplitude"], 0.006)

    def test_exactly_the_data_chunk(self):
        plain = self.path("plain.wav")
        sh("sox", "-n", "-r", "16000", "-c", "1", "-b", "16", plain, "synth", "1", "sine", "500", "vol", "0.2")
        data = read_bytes(plain)
        # Metadata after the samples (as libsndfile writes it) is no sound.
        noise = bytes((i * 97 + 13) & 0xFF for i in range(4000))
        tail = b"LIST" + struct.pack("<I", len(noise)) + noise
        listed = data + tail
        listed = listed[:4] + struct.pack("<I", len(listed) - 8) + listed[8:]
        write_bytes(self.path("listed.wav"), listed)
        self.assertEqual(self.take(plain, self.path("a.pcm")), (b"OK", 0))
        self.assertEqual(self.take(self.path("listed.wav"), self.path("b.pcm")), (b"OK", 0))
        self.assertEqual(read_bytes(self.path("a.pcm")), read_bytes(self.path("b.pcm")))

    def test_data_sizes_that_are_placeholders_or_too_large(self):
        """The samples the file holds: the data chunk's size, or the rest of
        the file where that is shorter or the size is a placeholder."""
        plain = self.path("plain.wav")
        tone = ["-r", "16000", "-c", "1", "-b", "16"]
        # Without dither, so that both of sox's files hold the same samples.
        sh("sox", "-D", "-n", *tone, plain, "synth", "1", "sine", "500", "vol", "0.2")
        data = read_bytes(plain)
        at = data.index(b"data", 12) + 4
        # sox writing into a pipe cannot go back to the header: it leaves
        # its placeholder sizes.
        piped = subprocess.run("sox -D -n %s -t wav - synth 1 sine 500 vol 0.2 | cat" % " ".join(tone), shell=True,
                               check=True, capture_output=True).stdout
        self.assertEqual(piped[at:at + 4], struct.pack("<I", 0x7FFFF000))
        self.assertEqual(len(piped), len(data))
        uploads = {"sox into a pipe": piped}
        for name, size in (("0xFFFFFFFF", 0xFFFFFFFF), ("zero", 0), ("larger than the file", len(data))):
            uploads[name] = data[:at] + struct.pack("<I", size) + data[at + 4:]
        self.assertEqual(self.take(plain, self.path("plain.pcm")), (b"OK", 0))
        expected = read_bytes(self.path("plain.pcm"))
        for name, upload in uploads.items():
            with self.subTest(name):
                write_bytes(self.path("upload.wav"), upload)
                dest = self.path("prompt.pcm")
                self.assertEqual(self.take(self.path("upload.wav"), dest), (b"OK", 0))
                self.assertEqual(read_bytes(dest), expected)
        # A file cut short gives the samples it holds: about 0.9 s of 1.
        write_bytes(self.path("short.wav"), data[:-3200])
        self.assertEqual(self.take(self.path("short.wav"), self.path("c.pcm")), (b"OK", 0))
        self.assertAlmostEqual(raw_stat(self.path("c.pcm"))["Length (seconds)"], 0.9, delta=0.02)

    def test_rate_and_length_limits(self):
        tone = ["synth", "0.5", "sine", "300"]
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", self.path("ok.wav"), *tone)
        ok = read_bytes(self.path("ok.wav"))
        for rate in (500, 3000):
            with self.subTest(rate):
                src = self.path("r%d.wav" % rate)
                write_bytes(src, ok[:24] + struct.pack("<II", rate, rate * 2) + ok[32:])
                self.assertEqual(self.take(src, os.path.join(self.out_dir, "p.pcm")), (FORMAT_ERROR, 3))
        src = self.path("long.wav")
        sh("sox", "-n", "-r", "4000", "-c", "1", "-b", "16", src, "synth", "601", "sine", "300", "vol", "0.1")
        self.assertEqual(self.take(src, os.path.join(self.out_dir, "p.pcm")), (FORMAT_ERROR, 3))
        self.assertEqual(os.listdir(self.out_dir), [])

    def test_only_regular_files_are_read(self):
        fifo = self.path("upload.fifo")
        os.mkfifo(fifo)
        for src in (fifo, "/dev/zero", self.dir):
            with self.subTest(src):
                self.assertEqual(self.take(src, os.path.join(self.out_dir, "p.pcm")), (FORMAT_ERROR, 3))
        self.assertEqual(os.listdir(self.out_dir), [])

    def test_prompt_files_and_special_destinations(self):
        src = self.path("t.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "0.5", "sine", "440", "vol", "0.3")
        # Under any umask the prompt is not writable by others.
        dest = os.path.join(self.out_dir, "p.wav")
        out, code, _ = self.run_program("soundtake", {"file": src, "dest": dest}, umask=0)
        self.assertEqual((out, code), (b"OK", 0))
        self.assertEqual(os.stat(dest).st_mode & 0o777, 0o664)
        # A FIFO is written into and stays a FIFO.
        fifo = self.path("prompt.fifo")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(read_bytes(fifo)))
        reader.start()
        self.assertEqual(self.take(src, fifo), (b"OK", 0))
        reader.join(60)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(len(got[0]), 3999 * 2)
        # A full device fails the request and stays a device.
        full = self.path("full")
        try:
            os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            self.skipTest("mknod needs root")
        self.assertEqual(self.take(src, full), (FORMAT_ERROR, 3))
        self.assertTrue(stat.S_ISCHR(os.lstat(full).st_mode))

    def test_request_body_is_read_and_dropped(self):
        src = self.path("t.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "0.5", "sine", "440")
        self.assertEqual(self.take(src, self.path("t.pcm"), body=os.urandom(200000)), (b"OK", 0))
        out, code, _ = self.run_program("soundtake", {"file": src, "dest": self.path("u.pcm")}, close_stdin=True)
        self.assertEqual((out, code), (b"OK", 0))
        self.assertEqual(read_bytes(self.path("t.pcm")), read_bytes(self.path("u.pcm")))

    def test_refused_inputs(self):
        tone = ["synth", "0.5", "sine", "440"]
        cases = {}
        sh("sox", "-n", "-r", "8000", "-c", "1", self.path("song.mp3"), *tone)
        cases["mp3"] = self.path("song.mp3")
        shutil.copy(self.path("song.mp3"), self.path("song-mp3.wav"))
        cases["mp3 named .wav"] = self.path("song-mp3.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-t", "raw", self.path("raw.wav"), *tone)
        cases["raw PCM named .wav"] = self.path("raw.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "8", self.path("pcm8.wav"), *tone)
        cases["8-bit"] = self.path("pcm8.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-e", "float", "-b", "32", self.path("float.wav"), *tone)
        cases["float"] = self.path("float.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", self.path("ok.wav"), *tone)
        make_extensible(self.path("ok.wav"), self.path("ext.wav"))
        self.assertEqual(sh("soxi", "-s", self.path("ext.wav")).strip(), "4000")  # a valid file for sox
        cases["extensible"] = self.path("ext.wav")
        ok = read_bytes(self.path("ok.wav"))
        write_bytes(self.path("cut.wav"), ok[:30])
        cases["truncated header"] = self.path("cut.wav")
        write_bytes(self.path("onebyte.wav"), ok[:44] + b"\x01")
        cases["shorter than a sample"] = self.path("onebyte.wav")
        write_bytes(self.path("empty.wav"), b"")
        cases["empty"] = self.path("empty.wav")
        cases["missing"] = self.path("missing.wav")
        for name, src in cases.items():
            with self.subTest(name):
                before = read_bytes(src) if os.path.exists(src) else None
                for dest_name in ("prompt.wav", "prompt.pcm"):
                    self.assertEqual(self.take(src, os.path.join(self.out_dir, dest_name)), (FORMAT_ERROR, 3))
                self.assertEqual(os.listdir(self.out_dir), [])
                if before is not None:
                    self.assertEqual(read_bytes(src), before)

    def test_parameters(self):
        src = self.path("t.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "0.5", "sine", "440")
        missing_file = b"Systemfehler: Parameter 'file' fehlt\n"
        missing_dest = b"Systemfehler: Parameter 'dest' fehlt\n"
        cases = [
            ({}, missing_file, 1),
            ({"dest": self.path("x.pcm")}, missing_file, 1),
            ({"file": "", "dest": self.path("x.pcm")}, missing_file, 1),
            ({"file": src}, missing_dest, 2),
            ({"file": src, "dest": ""}, missing_dest, 2),
            # A path that does not fit its 260 bytes is not used cut.
            ({"file": src, "dest": os.path.join(self.out_dir, "d" * 300 + ".pcm")}, FORMAT_ERROR, 3),
            ({"file": "/" + "f" * 300 + ".wav", "dest": self.path("x.pcm")}, FORMAT_ERROR, 3),
        ]
        for variables, answer, code in cases:
            with self.subTest(variables=sorted(variables)):
                out, rc, _ = self.run_program("soundtake", variables)
                self.assertEqual((out, rc), (answer, code))
        self.assertFalse(os.path.exists(self.path("x.pcm")))
        self.assertEqual(os.listdir(self.out_dir), [])

    def test_missing_profile_is_a_configuration_error(self):
        src = self.path("t.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "0.5", "sine", "440")
        profile = self.path("nowhere/vaun.oxp")
        dest = os.path.join(self.out_dir, "p.pcm")
        out, code, err = self.run_program("soundtake", {"file": src, "dest": dest},
                                          extra_env={"VAUN_PROFILE": profile})
        self.assertEqual((out, code), (b"Systemfehler: Konfigurationsdatei fehlt\n", 4))
        self.assertIn(profile.encode(), err)
        self.assertEqual(os.listdir(self.out_dir), [])
        self.assertFalse(os.path.exists(os.path.dirname(profile)))

    def test_never_writes_over_its_upload(self):
        src = self.path("upload.wav")
        sh("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", src, "synth", "1", "sine", "440", "pad", "1", "1")
        before = read_bytes(src)
        os.link(src, self.path("hardlink.wav"))
        os.symlink(src, self.path("symlink.wav"))
        for dest in (src, self.path("hardlink.wav"), self.path("symlink.wav"),
                     os.path.join(self.dir, ".", "upload.wav")):
            with self.subTest(dest):
                self.assertEqual(self.take(src, dest), (FORMAT_ERROR, 3))
                self.assertEqual(read_bytes(src), before)


class VoiceBakeTest(GatewayCase):
    def setUp(self):
        super().setUp()
        self.profile = self.path("vaun.oxp")
        self.temp = self.path("tmp")
        os.mkdir(self.temp)
        self.calls = self.path("calls.log")

    def configure(self, dll):
        with open(self.profile, "w") as f:
            f.write("[main]\n")
            if dll is not None:
                f.write("[tts]\ndll=%s\n" % dll)

    def temp_files(self):
        """voicebake's own temporary files left in the temporary folder."""
        return [f for f in os.listdir(self.temp) if f.startswith("VM_")]

    def adapter(self, name):
        return os.path.join(ADAPTERS, name + ".so")

    def bake(self, text="Hallo", dest=None, extra=None, skip=()):
        variables = {"text": text, "OXP_FILENAME": "/upload/none.txt",
                     "dest": dest if dest is not None else os.path.join(self.out_dir, "prompt.wav")}
        for name in skip:
            variables.pop(name)
        env = {"VAUN_PROFILE": self.profile, "TMPDIR": self.temp, "TESTTTS_LOG": self.calls,
               "HOME": self.dir}
        env.update(extra or {})
        out, code, err = self.run_program("voicebake", variables, extra_env=env)
        self.assertEqual(code, 0, err)
        return out

    def call_log(self):
        return read_bytes(self.calls).decode().split("\n")[:-1] if os.path.exists(self.calls) else []

    def test_speaks_german_with_the_espeak_adapter(self):
        self.configure(os.path.join(BIN, "libvaunspeech.so"))
        text = "Guten Tag. Sie haben eine neue Nachricht. Gr\u00fc\u00dfe aus der Zentrale."
        # The adapter only synthesises: it never reaches a sound server.
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(self.path("sound.sock"))
        server.listen(4)
        server.setblocking(False)
        try:
            self.assertEqual(self.bake(text, extra={"PULSE_SERVER": "unix:" + self.path("sound.sock")}), b"OK")
            with self.assertRaises(BlockingIOError):
                server.accept()
        finally:
            server.close()
        dest = os.path.join(self.out_dir, "prompt.wav")
        rate, channels, bits, samples = sox_info(dest)
        self.assertEqual((rate, channels, bits), (8000, 1, 16))
        self.assertGreater(samples, 8000 * 2)
        stats = wav_stat(dest)
        self.assertGreater(stats["Maximum amplitude"], 0.7)
        self.assertLessEqual(stats["Maximum amplitude"], 28000 / 32768 + 0.001)
        self.assertGreater(stats["RMS     amplitude"], 0.05)
        self.assertEqual(self.temp_files(), [])

    def test_loader_answers(self):
        not_a_library = self.path("notes.so")
        write_bytes(not_a_library, b"not a library\n")
        missing = self.path("nowhere/tts.so")
        cases = [
            ("no adapter configured", None, b"TTS error: adapter not specified in config file", []),
            ("not found", missing, b"TTS error: adapter '%s' not found" % missing.encode(), []),
            ("old version", self.adapter("testtts_old"), b"TTS error: conflicting product and adapter versions", []),
            ("not loadable", not_a_library, b"TTS error loading adapter", []),
            ("missing entry point", self.adapter("testtts_nooutput"),
             b"TTS error: function not found, incompatible adapter", []),
            ("version 3.0", self.adapter("testtts_v3"), b"OK", ["init", "output 48 61 6c 6c 6f", "type", "close"]),
            ("no version stamp", self.adapter("testtts_plain"), b"OK",
             ["init", "output 48 61 6c 6c 6f", "type", "close"]),
        ]
        for name, dll, answer, calls in cases:
            with self.subTest(name):
                if os.path.exists(self.calls):
                    os.unlink(self.calls)
                self.configure(dll)
                self.assertEqual(self.bake("Hallo"), answer)
                self.assertEqual(self.call_log(), calls)
                self.assertEqual(os.path.exists(os.path.join(self.out_dir, "prompt.wav")), answer == b"OK")
                self.assertEqual(self.temp_files(), [])
                for f in os.listdir(self.out_dir):
                    os.unlink(os.path.join(self.out_dir, f))

    def test_adapter_failures(self):
        self.configure(self.adapter("testtts_plain"))
        cases = [
            ("TtsInit 0", {"TESTTTS_INIT": "0"}, b"TTS error: adapter failed to start", ["init", "close"]),
            ("TtsOutput 0", {"TESTTTS_OUTPUT": "0"}, b"Fehler beim Erzeugen der Sprachausgabe",
             ["init", "output 48 61 6c 6c 6f", "close"]),
            ("type without a reader", {"TESTTTS_TYPE": "710"}, b"Fehler beim Konvertieren der TTS-Ausgabe",
             ["init", "output 48 61 6c 6c 6f", "type", "close"]),
        ]
        for name, extra, answer, calls in cases:
            with self.subTest(name):
                if os.path.exists(self.calls):
                    os.unlink(self.calls)
                self.assertEqual(self.bake("Hallo", extra=extra), answer)
                self.assertEqual(self.call_log(), calls)
                self.assertEqual(os.listdir(self.out_dir), [])
                self.assertEqual(self.temp_files(), [])

    def test_missing_profile_is_a_configuration_error(self):
        self.configure(self.adapter("testtts_plain"))
        self.profile = self.path("nowhere/vaun.oxp")
        self.assertEqual(self.bake("Hallo"), b"TTS error: config file '%s' not found" % self.profile.encode())
        self.assertEqual(self.call_log(), [])
        self.assertEqual(os.listdir(self.out_dir), [])
        self.assertFalse(os.path.exists(os.path.dirname(self.profile)))

    def test_standard_input_body_or_closed(self):
        self.configure(self.adapter("testtts_plain"))
        variables = {"text": "Hallo", "OXP_FILENAME": "x", "dest": os.path.join(self.out_dir, "p.pcm")}
        env = {"VAUN_PROFILE": self.profile, "TMPDIR": self.temp}
        self.assertEqual(self.run_program("voicebake", variables, body=os.urandom(100000), extra_env=env)[:2],
                         (b"OK", 0))
        self.assertEqual(self.run_program("voicebake", variables, extra_env=env, close_stdin=True)[:2], (b"OK", 0))

    def test_text_reaches_the_adapter_as_latin1(self):
        self.configure(self.adapter("testtts_plain"))
        path_log = self.path("path.log")
        self.assertEqual(self.bake("Gr\u00fc\u00dfe \u20ac5 \u00c4rger", extra={"TESTTTS_PATHLOG": path_log}), b"OK")
        # The adapter wrote into a new file "VM_<hex>.tmp" of the temporary
        # folder, which is gone once the prompt is written.
        given = read_bytes(path_log).decode()
        self.assertEqual(os.path.dirname(given), self.temp)
        self.assertRegex(os.path.basename(given), r"^VM_[0-9A-Fa-f]+\.tmp$")
        self.assertFalse(os.path.exists(given))
        # ü ß as single bytes, the euro sign (outside Latin-1) as a blank.
        self.assertIn("output 47 72 fc df 65 20 20 35 20 c4 72 67 65 72", self.call_log())

    def test_resampled_prompt_with_header(self):
        self.configure(self.adapter("testtts_plain"))
        for type_hex, rate in (("110", 16000), ("108", 8000), ("116", 22000)):
            with self.subTest(type_hex):
                dest = os.path.join(self.out_dir, "p%s.wav" % type_hex)
                self.assertEqual(self.bake("Hallo", dest=dest, extra={"TESTTTS_TYPE": type_hex}), b"OK")
                data = read_bytes(dest)
                self.assertEqual(data[:4], b"RIFF")
                self.assertEqual(struct.unpack("<HHIIHH", data[20:36]), (1, 1, 8000, 16000, 2, 16))
                # 1.1 s of output, the trim (threshold 200) keeps it all but
                # its last sample: about 1.1 s at 8 kHz.
                self.assertAlmostEqual((len(data) - 44) / 16000, 1.1, delta=0.01)
                rate_, channels, bits, samples = sox_info(dest)
                self.assertEqual((rate_, channels, bits), (8000, 1, 16))
        raw = os.path.join(self.out_dir, "p.pcm")
        self.assertEqual(self.bake("Hallo", dest=raw), b"OK")
        self.assertAlmostEqual(raw_stat(raw)["Length (seconds)"], 1.1, delta=0.01)

    def test_parameters(self):
        self.configure(self.adapter("testtts_plain"))
        cases = [
            ("no text", {"skip": ("text",)}, b"Parameter 'text' fehlt"),
            ("empty text", {"text": ""}, b"Parameter 'text' fehlt"),
            ("4096 characters", {"text": "a" * 4096}, b"Text zu lang"),
            ("4095 characters", {"text": "a" * 4095}, b"OK"),
            ("no OXP_FILENAME", {"skip": ("OXP_FILENAME",)}, b"Parameter 'OXP_FILENAME' fehlt"),
            ("no dest", {"skip": ("dest",)}, b"Parameter 'dest' fehlt"),
            ("empty dest", {"dest": ""}, b"Parameter 'dest' fehlt"),
            ("dest of 300 characters", {"dest": os.path.join(self.out_dir, "d" * 300 + ".wav")},
             b"Fehler beim Konvertieren der TTS-Ausgabe"),
        ]
        for name, args, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.bake(**args), answer)
                produced = os.listdir(self.out_dir)
                self.assertEqual(produced, ["prompt.wav"] if answer == b"OK" else [])
                for f in produced:
                    os.unlink(os.path.join(self.out_dir, f))
                self.assertEqual(self.temp_files(), [])


if __name__ == "__main__":
    unittest.main()
