#!/usr/bin/env python3
"""Golden vectors for the URL parser (WHATWG URL Standard).

Every input is run through ada-url, an independent WHATWG-conformant parser, and its result
is written to url.json: the serialization and components of a valid URL, or a failure.
Hand-written cases cover the awkward classes (hosts, IPv4 and IPv6 forms, IDNA, dot
segments, file URLs, whitespace); systematic combinations cover the percent-encode sets of
every component for special and non-special schemes.

Usage: gen_url.py           writes tests/vectors/url.json
       gen_url.py --check   exits 1 when the committed file differs from a fresh run
"""
import json
import pathlib
import random
import sys

import ada_url
from vectorlib import write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "url.json"


def hand_cases():
    """(input, base) pairs; base None means an absolute URL."""
    c = []

    def add(*inputs, base=None):
        for i in inputs:
            c.append((i, base))

    # Schemes, case folding, default ports, missing paths.
    add("HTTP://EXAMPLE.COM", "https://Example.Com:443", "http://example.com:80/",
        "http://example.com:8080", "https://example.com:80/", "ws://h:80/", "wss://h:443/x",
        "ftp://h:21/", "ftp://h:22/", "WS://H", "hTTpS://a.b/c?d#e", "http:example.com",
        "http:/example.com/", "http:\\\\example.com\\a\\b", "https:///example.com",
        "http:////example.com", "http://\\/example.com/", "a+b-c.d://x/", "A1://x",
        "1a://x", "+a://x", "http", "http:", "https:/", "https://", "http:///", "sc:",
        "sc:/", "sc://", "sc:///", "sc:////", "sc://x", "sc://x/", "sc:x", "SC:X/Y",
        "mailto:User@Example.COM", "urn:isbn:0451450523", "javascript:alert(1)",
        "data:text/plain,Hello World", "data:a b ?x", "data:a b #x", "sc:a b",
        "non-spec:/.//", "non-spec:/..//", "non-spec:/a/..//b", "non-spec:/.//p",
        "sc://h/.//p", "sc:/..//x", "//example.com/", "/path", "?q", "#f", "", " ",
        "example.com", "localhost:8080", "ex ample://x", "a:b:c", "c:/foo", "C|/foo")
    # Ports.
    add("http://h:0/", "http://h:65535/", "http://h:65536/", "http://h:00080/",
        "http://h:0000000000000000000000000443/", "https://h:00443/", "http://h:/",
        "http://h:/p", "http://h::80/", "http://h:8a/", "http://h:-1/", "http://h: 80/",
        "http://h:99999999999999999999/", "sc://h:65536/", "sc://h:0/", "sc://h:/",
        "sc://:80/", "http://:80/", "http://h:80:80/", "http://h:8\t0/", "file://h:80/")
    # Userinfo.
    add("http://user:pass@host/", "http://user@host/", "http://:pass@host/", "http://:@host/",
        "http://user:@host/", "http://@host/", "http://a@b@host/", "http://a:b:c@host/",
        "http://a b:c d@host/", "http://us%65r@host/", "http://@/", "http://user@/",
        "http://user:pass@/", "sc://user@/", "sc://@/", "sc://u:p@h:1/p", "http://u@h:1@2/",
        "http://ü:ß@host/", "file://u@h/", "http://a:b@c:d@host/", "http://[::1]@host/")
    # Whitespace, controls and stripping.
    add("  http://example.com/  ", "\x00\x1fhttp://example.com/\x1f ",
        "ht\ttp://exa\nmple.com/pa\rth", "http://example.com/a b", "http://example.com/\x7f",
        "http://exa mple.com/", "sc://exa mple/", "http://example.com/\x01?\x01#\x01",
        "\thttp://h/\t", "h\nt\rt\tp://h/", "http://h/\x0b", "http://h/\x0c\x0c",
        "http://h/?a\tb", "http://h/#a\nb", "http://h:8\n0/")
    # Dot segments.
    add("http://h/a/b/../c", "http://h/a/./b", "http://h/a/b/..", "http://h/a/b/.",
        "http://h/..", "http://h/../../..", "http://h/a/%2e/b", "http://h/a/%2E%2e/b",
        "http://h/a/.%2e/b", "http://h/a/%2e./b", "http://h/a/%2e%2E", "http://h/a/...",
        "http://h/a/..b", "http://h/a/b%2e", "http://h/a/..?q", "http://h/a/.#f",
        "http://h/a\\..\\b", "http://h/a/..\\b", "sc://h/a/..\\b", "sc://h/a/../b",
        "sc://h/..", "sc:/a/../b", "sc:a/../b", "http://h/./", "http://h//a//../b",
        "http://h/a/%2e%2e%2fb", "http://h/.%2E./x", "file:///a/../../b", "file:///C:/../..")
    # Path, query and fragment encoding details.
    add("http://h/a?b?c#d#e", "http://h/a#b?c", "http://h/?'", "sc://h/?'", "http://h/%",
        "http://h/%zz%2", "http://h/%C3%A9", "http://h/é?é#é", "sc:é?é#é",
        "http://h/\U0001F600", "http://h/?\U0001F600#\U0001F600", "http://h/p?", "http://h/p#",
        "http://h/p?#", "sc:?", "sc:#", "sc://h?q", "sc://h#f", "http://h?q", "http://h#f",
        "http://h/%2f/x", "http://h/{}|^`", "sc:{}|^` ")
    # IPv4.
    add("http://127.0.0.1/", "http://0x7f.1/", "http://0X7F.0X1/", "http://0177.1/",
        "http://0x7f000001/", "http://2130706433/", "http://017700000001/", "http://127.1/",
        "http://127.0.1/", "http://1.2.3.4./", "http://1.2.3.4../", "http://0/",
        "http://0x/", "http://0x.0x.0x.0x/", "http://00/", "http://09/", "http://08.1/",
        "http://0x100.1/", "http://256.0.0.1/", "http://1.256/", "http://1.65536/",
        "http://1.2.65536/", "http://1.2.65535/", "http://1.16777215/",
        "http://1.16777216/", "http://4294967295/", "http://4294967296/",
        "http://0xffffffff/", "http://0x100000000/", "http://1.2.3.4.5/",
        "http://1.2.3.4.5.", "http://1..2/", "http://.1.2.3/", "http://1.2.3.09/",
        "http://1.2.3.0x/", "http://1.2.3.0xg/", "http://a.1/", "http://1.a/",
        "http://1.2.3.4a/", "http://%31.%32.%33.%34/", "http://0x7f.1:80/",
        "http://999999999999999999999999/", "http://1.2.3.999999999999999999/",
        "http://\uff10\uff58\uff17\uff46.1/", "http://127.0.0.1.1/", "sc://127.0.0.1/",
        "sc://0x7f.1/", "file://0x7f.1/p", "http://1.2.3.4%2e/", "http://0xa.0xb.0xc.0xd/",
        "http://0.0.0.0/", "http://255.255.255.255/", "http://1.2.3.-4/")
    # IPv6.
    add("http://[::1]/", "http://[::]/", "http://[0:0:0:0:0:0:0:0]/", "http://[1::]/",
        "http://[::1:2]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:0:0:2::3:0]/",
        "http://[1:0:0:0:2:0:0:3]/", "http://[0:1:0:1:0:1:0:1]/", "http://[1:0:1:0:1:0:1:0]/",
        "http://[2001:DB8::A]/", "http://[::ffff:1.2.3.4]/", "http://[::1.2.3.4]/",
        "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/",
        "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/",
        "http://[::1.2.3.256]/", "http://[::1.2.3.4x]/", "http://[::1.]/", "http://[::.1]/",
        "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2:3:4:5:6:7]/", "http://[1::2::3]/",
        "http://[:1]/", "http://[1:]/", "http://[1:::]/", "http://[12345::]/",
        "http://[0001:0002::]/", "http://[::g]/", "http://[::1/", "http://::1]/",
        "http://[::1]x/", "http://[::1]:80/", "http://[::1]:8080/p", "http://[]/",
        "http://[[::1]]/", "http://[::1%eth0]/", "http://[%3A%3A1]/", "sc://[::1]/",
        "sc://[::1/", "sc://[1::x]/", "http://[::ffff:7f00:1]/", "http://[0::0:1]/",
        "http://[1:0::]/", "http://[::1:0:0:0]/", "http://[1:2:0:0:3:0:0:4]/",
        "file://[::1]/p", "http://user@[::1]:1/")
    # Domains: forbidden code points, percent-decoding, IDNA.
    add("http://a<b/", "http://a>b/", "http://a^b/", "http://a|b/", "http://a%b/",
        "http://a%25b/", "http://a%00b/", "http://a%2fb/", "http://a%3ab/", "http://a%20b/",
        "http://a\x7fb/", "http://a*b/", "http://a_b/", "http://a~b/", "http://a!$&'()+,;=b/",
        "http://a`b{c}/", "http://a\"b/", "http://%41%42.com/", "http://%zz.com/",
        "http://%c3%bc.com/", "http://%ff.com/", "http://%c3.com/", "http://EXAMPLE.com./",
        "http://a..b/", "http://./", "http://../", "http://.example./", "http://-a-.com/",
        "http://a--b.com/", "http://" + "a" * 70 + ".com/", "http://" + "a." * 140 + "com/",
        "sc://a<b/", "sc://a%b/", "sc://a%41b/", "sc://A.B/", "sc://ü/", "sc://a^b/",
        "sc://a|b/", "sc://a\x7fb/", "sc://a\x01b/", "sc://a*b{c}/", "sc://a\"b/",
        "http://Bücher.de/", "http://BÜCHER.DE/", "http://faß.de/", "http://xn--bcher-kva.de/",
        "http://XN--BCHER-KVA.de/", "http://例え.テスト/", "http://日本語。ＪＰ/",
        "http://ａｂｃ.com/", "http://ＥＸＡＭＰＬＥ.com/", "http://\u00adabc.ü/",
        "http://a\u00ad.com/", "http://%C2%AD/", "http://\u00ad/", "http://\u0644\u0627.com/",
        "http://x\u0301.ü/", "http://\u0301x.ü/", "http://x\u200dy.ü/", "http://ü..de/",
        "http://.ü/", "http://ü./", "http://ü.xn--bcher-kva/", "http://Ωmega.gr/",
        "http://мир.рф/", "http://\uff05\uff14\uff11.com/", "http://a\u3002b/", "http://a\uff0eb/",
        "http://a\uff61b/", "http://ü_b.de/", "http://a_b.ü/", "http://ü*.de/",
        "http://\ufffd/", "http://a\u0000b.ü/", "http://\ufdd0.com/", "http://xn--bcher-kva.ü/",
        "http://ü:8080/", "http://ü.1.2/", "http://\uff10.\uff10.\uff10.\uff10/",
        "http://xn--ls8h.ü/", "http://xn--zca.de/", "file://ü/p", "http://\u0130.com/",
        "http://\u2010.com/", "http://a\u2024b/", "http://ǅ.com/", "http://ﬀ.com/",
        "http://\u2615.us/", "http://\u00fc-.de/", "http://ab--\u00fc.de/", "http://-ab.ü/",
        "http://ab--c.ü/", "http://xn--abc-.com/", "http://xn--/", "http://xn--abc-.ü/",
        "http://xn--.ü/", "http://xn--u-ccb.ü/", "http://\u1100.com/",
        "http://\u05d1\u0663\u0031/", "http://\u0915\u094d\u200c\u0937/",
        "http://\u0915\u094d\u200c\u200c\u0937/", "http://\u0915\u094d\u2060\u200c\u0937/")
    # File URLs.
    add("file:///C:/a/b", "file:///C|/a/b", "file:C:/a", "file:/C|/a", "file://C|/a",
        "file:c:\\a\\b", "file:///", "file://", "file:", "file:/", "file:a/b",
        "file://localhost/a", "file://LOCALHOST/a", "file://localhost", "file://host/a",
        "file://HOST/a/../b", "file:///a/./b/../c", "file://h:/a", "file://user@h/a",
        "file://1.2.3.4/", "file://%41/", "file:\\\\h\\a", "file:///C:/../../a",
        "file:///C:/a/..", "file:?q", "file:#f", "file:///a?q#f", "FILE:///A",
        "file://ü/", "file://[::1]/", "file://a%2fb/")
    # Relative references against a special base.
    base = "http://user:pw@example.com:8080/a/b/c?q#f"
    add("d", "./d", "../d", "../../../../d", "/d", "//other/d", "///other/d",
        "\\\\other\\d", "\\d", "?x", "#x", "", ".", "..", "d?x#y", "http:d", "http:/d",
        "https:d", "sc:d", "g;x", "g:h", " d ", "%2e%2e/d", "..\\d", base=base)
    base = "sc://h/a/b"
    add("d", "../d", "/d", "//x/d", "\\d", "?x", "#x", "", "sc:d", base=base)
    base = "sc:opaque"
    add("#f", "d", "?q", "", "sc:x", base=base)
    base = "file:///C:/a/b"
    add("d", "/d", "//h/d", "..", "../../..", "D:/x", "C|", "?q", "#f", "", "file:x",
        "/D|/x", "\\x", base=base)
    base = "file://host/a/b"
    add("d", "/d", "?q", "C:", "file:x", base=base)
    return c


# Characters whose encoding differs between the percent-encode sets.
CHARS = [" ", "\"", "#", "%", "'", "/", "\\", ":", ";", "<", "=", ">", "?", "@", "[", "]",
         "^", "`", "{", "|", "}", "~", "!", "$", "&", "(", ")", "*", "+", ",", "\x01",
         "\x1f", "\x7f", "é", "\U0001F600"]

TEMPLATES = [
    "http://u{c}x:p{c}x@h/",   # userinfo
    "http://h/a{c}b",          # path
    "http://h/?a{c}b",         # special query
    "http://h/#a{c}b",         # fragment
    "sc://u{c}x:p{c}x@h/",
    "sc://h/a{c}b",
    "sc://h/?a{c}b",           # query
    "sc://h/#a{c}b",
    "sc:a{c}b",                # opaque path
]


def systematic_cases():
    out = []
    for t in TEMPLATES:
        for ch in CHARS:
            out.append((t.format(c=ch), None))
    # Every scheme with a few authority shapes.
    for scheme in ["http", "https", "ws", "wss", "ftp", "file", "sc", "HTTPS"]:
        for rest in ["//H:1/p", "//H/", "//h:443", "/h/p", "h/p", "//[::1]:80/"]:
            out.append((scheme + ":" + rest, None))
    # Dot segments with each encoding after each separator.
    for dots in [".", "..", "%2e", "%2E", ".%2e", "%2e.", "%2e%2e", "%2E%2E"]:
        for sep in ["/", "\\"]:
            for scheme in ["http://h", "sc://h"]:
                out.append((scheme + "/a/b" + sep + dots + sep + "c", None))
                out.append((scheme + "/a/b" + sep + dots, None))
    return out


PIECES = {
    "scheme": ["http", "https", "HTTP", "wss", "ftp", "file", "sc", "foo+bar", "Data"],
    "sep": [":", ":/", "://", ":\\\\", ":///", "://\\", ":\\/"],
    "userinfo": ["", "", "", "u@", "u:p@", "@", ":@", "a@b@", "\u00fc:p@", "u%40:p w@"],
    "host": ["example.com", "EXAMPLE.com", "0x7f.1", "1.2.3.4", "[::1]", "[1:0:0:0:0:0:0:1]",
             "b\u00fccher.de", "xn--bcher-kva.de", "a_b", "", "256.1", "0", "\uff45\uff58.com",
             "ex%41.com", "a b", "[::ffff:1.2.3.4]", "localhost", "\u00fc.\u00fc", "1.2.3.4.5",
             "a..b", "09", "[::1", "h%2e"],
    "port": ["", "", "", ":", ":80", ":443", ":0", ":65535", ":65536", ":8a", ":00021"],
    "path": ["", "", "/", "/a/b", "/a/../b", "/./a", "/%2e%2E/x", "\\a\\b", "/a b", "/\u00e9",
             "//", "/C:/x", "/C|", "/a/..", "/.", "/a/./", "/%2e/"],
    "query": ["", "", "?", "?a=b", "?'\"<>", "?q#", "?\u00e9 x"],
    "fragment": ["", "", "#", "#f", "#a b`", "#\u00e9#"],
}


def random_cases(count=300, seed=20261212):
    """Random assemblies of URL pieces, reproducible from the seed."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        parts = [rng.choice(PIECES[k]) for k in
                 ("scheme", "sep", "userinfo", "host", "port", "path", "query", "fragment")]
        url = "".join(parts)
        roll = rng.random()
        if roll < 0.1:
            at = rng.randrange(len(url) + 1)
            url = url[:at] + rng.choice(["\t", "\n", "\r"]) + url[at:]
        elif roll < 0.15:
            url = " " + url + "\x00 "
        out.append((url, None))
    return out


def record(inp, base):
    entry = {"input": inp}
    if base is not None:
        entry["base"] = base
    try:
        u = ada_url.URL(inp, base=base) if base is not None else ada_url.URL(inp)
    except ValueError:
        entry["failure"] = True
        return entry
    entry["href"] = u.href
    entry["protocol"] = u.protocol
    entry["username"] = u.username
    entry["password"] = u.password
    entry["hostname"] = u.hostname
    entry["port"] = u.port
    entry["pathname"] = u.pathname
    entry["search"] = u.search
    entry["hash"] = u.hash
    return entry


def build():
    seen = set()
    cases = []
    for inp, base in hand_cases() + systematic_cases() + random_cases():
        if (inp, base) in seen:
            continue
        seen.add((inp, base))
        cases.append(record(inp, base))
    doc = {
        "source": "ada-url (WHATWG URL Standard)",
        "cases": cases,
    }
    return json.dumps(doc, indent=1, ensure_ascii=True) + "\n"



def main() -> int:
    return write_or_check(OUT, build())


if __name__ == "__main__":
    sys.exit(main())
