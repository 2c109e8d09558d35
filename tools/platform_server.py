#!/usr/bin/env python3
"""A stand-in for the platform server, for tests and for trying the program without the real one.

Run:  python3 tools/platform_server.py [--port N] [--record FILE]
It binds 127.0.0.1 (port 0 by default: the system picks one), prints "port N" as its first line on standard
output and serves until it is ended. Point the program at it with ZUV_PLATFORM_URL=http://127.0.0.1:N.

It speaks the program's side of the platform: the authorize page, the token and revoke endpoints, the
authorised requests (ai/chat, ai/tools, support, reviews), the update manifest and the release files. Tests script it and read
what it received through the control routes under /__control/ (see ARCHITECTURE.md, "The stand-in platform
server"). Standard library only.
"""

import argparse
import base64
import hashlib
import json
import re
import secrets
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_USER = {"id": "user-1", "name": "Ada Stand-in", "email": "ada@example.test", "image": None}


def compact_sorted(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


def last_content(text):
    """The content of the last message of a chat request, or "" when it has none."""
    try:
        messages = json.loads(text).get("messages") or []
        content = messages[-1].get("content") if messages else None
    except (ValueError, AttributeError):
        return ""
    return content if isinstance(content, str) else ""


def with_groups(value, found):
    """The value with "{n}" in every text replaced by group n of the match."""
    if isinstance(value, str):
        return re.sub(r"\{(\d+)\}", lambda m: found.group(int(m.group(1))) or "", value)
    if isinstance(value, list):
        return [with_groups(v, found) for v in value]
    if isinstance(value, dict):
        return {k: with_groups(v, found) for k, v in value.items()}
    return value


class Platform:
    """Everything the server remembers; one lock around all of it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.authorize = "approve"  # approve | deny | wrong-state | no-code
        self.user = dict(DEFAULT_USER)
        self.expires_in = 3600
        self.rotate_refresh = True
        self.codes = {}  # code -> {challenge, redirect_uri, user}
        self.refresh = {}  # refresh token -> user
        self.access = {}  # access token -> user
        self.chat_replies = []  # consumed in order
        # [{"contains": text, "reply": value}] or [{"match": regex, "reply": value}], checked before the queue:
        # "contains" looks at the whole request; "match" at the last message's content only, and "{1}", "{2}"…
        # in the reply's texts become its groups, so a reply can name what the last tool result made.
        self.chat_rules = []
        self.chat_expect = []  # texts every chat request must contain
        self.tool_replies = {}  # tool name -> answer
        self.update = {"default": None, "versions": {}}
        self.files = {}  # release file name -> bytes, served under /releases/zuv/files/
        self.injections = []  # [{"route", "status", "body", "content_type", "delay_ms", "times"}]
        self.requests = []
        self.tickets = 0

    def tokens_for(self, user):
        access = "at-" + secrets.token_urlsafe(16)
        refresh = "rt-" + secrets.token_urlsafe(16)
        self.access[access] = user
        self.refresh[refresh] = user
        return access, refresh


STATE = Platform()
RECORD_FILE = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PlatformStandIn/1"

    def log_message(self, fmt, *args):  # quiet: tests read the records instead
        pass

    # ---- plumbing ---------------------------------------------------------------------------------------

    def send(self, status, body=b"", content_type="application/json", headers=None):
        if isinstance(body, (dict, list)) or body is None:
            body = compact_sorted(body).encode("utf-8")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def error(self, status, code, description=None):
        body = {"error": code}
        if description is not None:
            body["error_description"] = description
        self.send(status, body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def record(self, raw):
        url = urllib.parse.urlsplit(self.path)
        entry = {
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": raw.decode("utf-8", "replace"),
            "at": time.time(),
        }
        with STATE.lock:
            STATE.requests.append(entry)
        if RECORD_FILE:
            with open(RECORD_FILE, "a", encoding="utf-8") as f:
                f.write(compact_sorted(entry) + "\n")

    def injected(self, route):
        """The first scripted failure for this route, counted down; None when there is none."""
        with STATE.lock:
            for inj in STATE.injections:
                if inj["route"] == route and inj.get("times", 1) != 0:
                    if inj.get("times", 1) > 0:
                        inj["times"] = inj.get("times", 1) - 1
                    return dict(inj)
        return None

    def play(self, inj):
        """Answers with an injected failure; True when it answered (a delay alone lets the route go on)."""
        if inj.get("delay_ms"):
            time.sleep(inj["delay_ms"] / 1000)
        if "status" not in inj:
            return False
        body = inj.get("body", "")
        if not isinstance(body, str):
            body = compact_sorted(body)
        self.send(inj["status"], body, inj.get("content_type", "application/json"))
        return True

    def json_body(self, raw, exact=True):
        """The body read as JSON; with `exact`, its bytes must be the compact, key-sorted form."""
        if self.headers.get("Content-Type") != "application/json":
            return None, "Content-Type is not application/json"
        try:
            value = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            return None, "the body is not JSON: %s" % e
        if exact and compact_sorted(value).encode("utf-8") != raw:
            return None, "the body is not written compact with sorted keys"
        return value, None

    # ---- routes -----------------------------------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if not url.path.startswith("/__control/"):
            self.record(b"")
        inj = self.injected(url.path)
        if inj and self.play(inj):
            return
        if url.path == "/__control/requests":
            with STATE.lock:
                return self.send(200, list(STATE.requests))
        if url.path == "/__control/state":
            with STATE.lock:
                return self.send(200, {
                    "refresh_tokens": len(STATE.refresh), "access_tokens": len(STATE.access),
                    "codes": len(STATE.codes), "chat_replies_left": len(STATE.chat_replies),
                })
        if url.path == "/desktop/authorize":
            return self.authorize(urllib.parse.parse_qs(url.query))
        prefix = "/api/releases/zuv/update/"
        if url.path.startswith(prefix):
            return self.update_manifest(url.path[len(prefix):].split("/"))
        prefix = "/releases/zuv/files/"
        if url.path.startswith(prefix):
            with STATE.lock:
                data = STATE.files.get(url.path[len(prefix):])
            if data is None:
                return self.send(404, {"error": "not_found"})
            return self.send(200, data, "application/octet-stream")
        self.send(404, {"error": "not_found"})

    def do_POST(self):
        raw = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/__control/"):
            return self.control(url.path[len("/__control/"):], raw)
        self.record(raw)
        inj = self.injected(url.path)
        if inj and self.play(inj):
            return
        if url.path == "/api/desktop/token":
            return self.token(raw)
        if url.path == "/api/desktop/revoke":
            return self.revoke(raw)
        if url.path.startswith("/api/"):
            return self.authorised(url.path[len("/api/"):], url.query, raw)
        self.send(404, {"error": "not_found"})

    def authorize(self, q):
        one = {k: v[-1] for k, v in q.items()}
        redirect = one.get("redirect_uri", "")
        parsed = urllib.parse.urlsplit(redirect)
        if one.get("client_id") != "zuv":
            return self.send(400, "unknown client", "text/plain")
        if parsed.scheme != "http" or parsed.hostname != "127.0.0.1" or parsed.path != "/callback" or parsed.query:
            return self.send(400, "the redirect must be a loopback /callback address", "text/plain")
        if one.get("code_challenge_method") != "S256" or len(one.get("code_challenge", "")) != 43:
            return self.send(400, "PKCE S256 with a 43-character challenge is required", "text/plain")
        if "state" not in one:
            return self.send(400, "state is required", "text/plain")
        with STATE.lock:
            mode = STATE.authorize
            code = "code-" + secrets.token_urlsafe(12)
            STATE.codes[code] = {"challenge": one["code_challenge"], "redirect_uri": redirect,
                                 "user": dict(STATE.user)}
        if mode == "deny":
            query = {"error": "access_denied", "state": one["state"]}
        elif mode == "wrong-state":
            query = {"code": code, "state": one["state"] + "x"}
        elif mode == "no-code":
            query = {"state": one["state"]}
        else:
            query = {"code": code, "state": one["state"]}
        self.send(302, "", "text/plain", {"Location": redirect + "?" + urllib.parse.urlencode(query)})

    def token(self, raw):
        body, problem = self.json_body(raw)
        if problem:
            return self.error(400, "invalid_request", problem)
        if not isinstance(body, dict) or body.get("client_id") != "zuv":
            return self.error(400, "invalid_client", "unknown client")
        grant = body.get("grant_type")
        with STATE.lock:
            if grant == "authorization_code":
                want = {"client_id", "code", "code_verifier", "device_name", "grant_type", "redirect_uri"}
                if set(body) != want:
                    return self.error(400, "invalid_request", "the exchange has members %s" % sorted(body))
                entry = STATE.codes.pop(body.get("code"), None)
                if entry is None:
                    return self.error(400, "invalid_grant", "That sign-in code is unknown or used.")
                if not isinstance(body.get("code_verifier"), str) or \
                        challenge_of(body["code_verifier"]) != entry["challenge"]:
                    return self.error(400, "invalid_grant", "The code verifier does not match.")
                if body.get("redirect_uri") != entry["redirect_uri"]:
                    return self.error(400, "invalid_grant", "The redirect address does not match.")
                user = entry["user"]
            elif grant == "refresh_token":
                if set(body) != {"client_id", "grant_type", "refresh_token"}:
                    return self.error(400, "invalid_request", "the refresh has members %s" % sorted(body))
                token = body.get("refresh_token")
                user = STATE.refresh.get(token)
                if user is None:
                    return self.error(400, "invalid_grant", "Session expired")
                if STATE.rotate_refresh:
                    del STATE.refresh[token]
            else:
                return self.error(400, "unsupported_grant_type")
            access, refresh = STATE.tokens_for(user)
            if not STATE.rotate_refresh and grant == "refresh_token":
                del STATE.refresh[refresh]
                refresh = body["refresh_token"]
            answer = {"access_token": access, "expires_in": STATE.expires_in, "refresh_token": refresh,
                      "token_type": "Bearer", "user": user}
        self.send(200, answer)

    def revoke(self, raw):
        body, problem = self.json_body(raw)
        if problem:
            return self.error(400, "invalid_request", problem)
        with STATE.lock:
            STATE.refresh.pop(body.get("refresh_token") if isinstance(body, dict) else None, None)
        self.send(200, {})

    def authorised(self, path, query, raw):
        if urllib.parse.parse_qs(query) != {"client_id": ["zuv"]}:
            return self.error(400, "invalid_request", "the query must be client_id=zuv")
        auth = self.headers.get("Authorization", "")
        with STATE.lock:
            user = STATE.access.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
        if user is None:
            return self.error(401, "invalid_token", "The access token is not valid.")
        body, problem = self.json_body(raw)
        if problem:
            return self.error(400, "invalid_request", problem)
        if path == "ai/chat":
            return self.chat(raw.decode("utf-8"))
        if path == "ai/tools":
            tool = body.get("tool") if isinstance(body, dict) else None
            with STATE.lock:
                answer = STATE.tool_replies.get(tool)
            if answer is None:
                return self.error(400, "unknown_tool", "No answer is scripted for the tool %r." % tool)
            return self.send(200, answer)
        if path == "support":
            with STATE.lock:
                STATE.tickets += 1
                return self.send(200, {"id": "ticket-%d" % STATE.tickets})
        if path == "reviews":
            return self.send(200, {"ok": True})
        self.send(404, {"error": "not_found", "error_description": "No such platform route."})

    def chat(self, text):
        with STATE.lock:
            missing = [e for e in STATE.chat_expect if e not in text]
            if missing:
                return self.error(400, "unexpected_request", "The chat request lacks %r." % missing[0])
            for rule in STATE.chat_rules:
                if "match" in rule:
                    found = re.search(rule["match"], last_content(text), re.MULTILINE)
                    if found:
                        return self.send(200, with_groups(rule["reply"], found))
                elif rule["contains"] in text:
                    return self.send(200, rule["reply"])
            if STATE.chat_replies:
                return self.send(200, STATE.chat_replies.pop(0))
        self.send(200, {"content": "(stand-in model) No reply is scripted.", "tool_calls": []})

    def update_manifest(self, parts):
        if len(parts) != 3:
            return self.send(404, {"error": "not_found"})
        with STATE.lock:
            manifest = STATE.update["versions"].get(parts[2], STATE.update["default"])
        if manifest is None:
            return self.send(204)
        self.send(200, manifest)

    # ---- control ----------------------------------------------------------------------------------------

    def control(self, what, raw):
        try:
            args = json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError as e:
            return self.send(400, {"error": "bad control JSON: %s" % e})
        with STATE.lock:
            if what == "reset":
                STATE.reset()
            elif what == "config":
                for key in ("authorize", "user", "expires_in", "rotate_refresh"):
                    if key in args:
                        setattr(STATE, key, args[key])
            elif what == "chat":
                # A new script of its own: the replies and rules of earlier runs would answer in its place.
                if args.get("clear"):
                    STATE.chat_replies = []
                    STATE.chat_rules = []
                STATE.chat_replies.extend(args.get("replies", []))
                STATE.chat_rules.extend(args.get("rules", []))
                if "expect" in args:
                    STATE.chat_expect = list(args["expect"])
            elif what == "tools":
                STATE.tool_replies.update(args)
            elif what == "update":
                if "default" in args:
                    STATE.update["default"] = args["default"]
                STATE.update["versions"].update(args.get("versions", {}))
            elif what == "files":
                for name, data in args.items():
                    STATE.files[name] = base64.b64decode(data)
            elif what == "inject":
                STATE.injections.extend(args if isinstance(args, list) else [args])
            elif what == "expire_access":
                STATE.access.clear()
            elif what == "revoke_all":
                STATE.refresh.clear()
            elif what == "session":
                # A refresh token (and optionally an access token) for a user, as if signed in before.
                user = args.get("user", STATE.user)
                access, refresh = STATE.tokens_for(user)
                return self.send(200, {"access_token": access, "refresh_token": refresh, "user": user})
            elif what == "requests/clear":
                STATE.requests.clear()
            else:
                return self.send(404, {"error": "unknown control route %s" % what})
        self.send(200, {"ok": True})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that went away (a sign-in cancelled while its answer was delayed) is no fault here.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)

    def server_bind(self):
        # HTTPServer's own would look up the host's name, which can stall without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    global RECORD_FILE
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record", help="also append every request as one JSON line to this file")
    a = p.parse_args()
    RECORD_FILE = a.record
    server = Server(("127.0.0.1", a.port), Handler)
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
