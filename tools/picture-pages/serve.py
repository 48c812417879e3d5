#!/usr/bin/env python3
"""Broadcaster pages with preview pictures, on loopback, for a generated film
list made with kirondo-filmlist-gen --site-base http://127.0.0.1:PORT.

Every page /CHANNEL/video/TOPIC/ID answers with an og:image; the picture
/picture/CHANNEL/TOPIC.jpg is drawn once by ImageMagick (a colour per topic and
its name) and kept in a folder. Pages of a few topics name no picture, so the
placeholder shows too. For screenshots and manual tours only.

    tools/picture-pages/serve.py PORT [FOLDER]
"""
import hashlib
import html
import os
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PALETTE = [("#1d3557", "#457b9d"), ("#6a040f", "#d00000"), ("#283618", "#606c38"), ("#3c096c", "#7b2cbf"),
           ("#003049", "#f77f00"), ("#022b3a", "#1f7a8c"), ("#432818", "#bb9457"), ("#14213d", "#fca311"),
           ("#2b2d42", "#8d99ae"), ("#004b23", "#38b000"), ("#5a189a", "#e0aaff"), ("#370617", "#e85d04")]


def shade(key):
    return PALETTE[int(hashlib.sha1(key.encode()).hexdigest(), 16) % len(PALETTE)]


class Handler(BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    def send(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        if len(parts) == 4 and parts[1] == "video":
            channel, topic = parts[0], parts[2]
            if hashlib.sha1(topic.encode()).digest()[0] < 20:  # about one topic in 13: no picture
                return self.send(200, b"<html><head><title>Sendung</title></head></html>", "text/html")
            page = ('<html><head><meta property="og:image" content="/picture/%s/%s.jpg">'
                    "<title>%s</title></head><body></body></html>" % (channel, topic, html.escape(topic)))
            return self.send(200, page.encode(), "text/html; charset=utf-8")
        if len(parts) == 3 and parts[0] == "picture" and parts[2].endswith(".jpg"):
            channel, topic = parts[1], parts[2][:-4]
            path = os.path.join(self.folder, "%s-%s.jpg" % (channel, topic))
            if not os.path.exists(path):
                part = "%s.%d.part" % (path, threading.get_ident())
                top, bottom = shade(topic)
                # The address lost its umlauts; the first word of it reads best.
                label = topic.split("-")[0].title()[:16]
                subprocess.run(["convert", "-size", "960x540", "gradient:%s-%s" % (top, bottom),
                                "-gravity", "center", "-fill", "white", "-font", "DejaVu-Sans-Bold",
                                "-pointsize", "72", "-annotate", "0", label,
                                "-gravity", "southwest", "-pointsize", "30", "-annotate", "+30+24",
                                channel.upper(), "-quality", "85", "jpg:" + part], check=True)
                os.replace(part, path)
            with open(path, "rb") as f:
                return self.send(200, f.read(), "image/jpeg")
        self.send(404, b"not here", "text/plain")


def main():
    port = int(sys.argv[1])
    Handler.folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="picture-pages-")
    ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


if __name__ == "__main__":
    main()
