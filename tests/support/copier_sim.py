#!/usr/bin/python3
"""The copier simulator: the web servers of a list of copiers in one process, for the driver, validator,
upkeep and end-to-end tests.

    copier_sim.py --config CONFIG.json --port-file PORTS.json --log LOG.jsonl

CONFIG lists the copiers: {"copiers": [{"name": "copier1", "address": "127.0.0.2", "cert": "c.crt",
"key": "c.key", "script": "copier1.json", "https_ports": [8443]}, ...]}. Each copier serves HTTP, and HTTPS
when it has a certificate (also for each of its "https_ports", on a server of its own), on free ports of its
own loopback address (default 127.0.0.2, 127.0.0.3, ... in list order). Tests reach them as "<name>:80",
"<name>:443" and "<name>:8443" (and by their addresses as "<address>:80" and so on, as drivers reach a copier
by its ip) through the HTTP client's test endpoint map; once every server listens, PORTS receives
{"copiers": [{"name", "address", "http", "https", "https_ports": {"8443": <port>}, "fingerprint"}],
"endpoints": "<name>:80=<address>:<port>;..."}, the fingerprint being the SHA-256 of the certificate in the
HTTP client's canonical form.

LOG gets one JSON line per request as it came: copier, scheme, the port it was sent to (80, 443, 8443),
method, target, version, the header lines in order as [name, value] pairs, the body and the whole request in
hex, and what was answered.

A copier's script (a JSON file, read again whenever it has been replaced) names the copier's description page
and lists scripted replies: {"page": "copier.xml", "replies": [{"path": "/qvr.html", "scheme": "https",
"method": "POST", "times": 1, "status": 200, "reason": "OK",
"headers": [["Extend-varno-setting-status", "949"]], "body": "...", "delay": 0.5, "auth": {"scheme":
"Digest", "user": "u", "password": "p"}}, ...]}. A request takes the first reply whose path (without
query), scheme, port and method match (any may be left out); "times" (default 1, "always" for ever) counts
how often it is taken. With "auth" a request without valid credentials of that scheme is challenged with
401 and takes nothing. In place of a status a reply may be "silent" (the request is never answered), "drop" (the
connection is closed unanswered) or "raw" (these bytes are sent as they stand, then the connection closes);
with "pass" the request is answered, after the reply's delay, as though no reply had matched.
Requests that no reply matches get the copier's own pages: the description page "/copier_xml.html" (the page
file's bytes as they stand, so in the encoding it declares), its help pages (the HELPNAME files the page
names, and the help_<language>.html files), and the profile forms "/qvr.html" and "/qvr_edit.html", which
accept the post (200, setting status 0); anything else is 404 (for a web-service copier, see below).
The log names the request's path and the user of its Authorization header ("" without one). A POST to a copier with a page also logs the body's "fields",
decoded as the page's character set encodes them; one to a profile form of the page logs its "operation"
(ADD, UPDATE, DELETE) and "profile" name, and a copier whose script keeps "profiles" (see Script) logs the
names "registered" on it after each request.

A web-service copier (a script with "web_service": true) serves its description file "/mfpif.xml", an
mfp-description with its serviceURL "/mfpif-service" and the device description's "variables" (default
halvern "true") as variable elements, and accepts a POST to the url of each section of its httpProfile answer
as a profile form is accepted, on HTTP and on the HTTPS port its httpsd-config reports (443 without a port;
none while its status is not "true"); on any other HTTPS port such a post is answered 404. It logs the post's
"fields" decoded as UTF-8.

The device web service "/mfpif-service" answers get_information (SOAPAction "<device namespace>#get_information")
over both schemes with the items the request asks for, from the copier's device description: machine-config
(serialID, modelName, friendlyName, location/address), dns-config, httpsd-config, httpHelp and httpProfile,
with the prefixes "SOAP-ENV" and "mfp" as written. A script's "device" object changes the description: each
item name maps to an object of leaves (a leaf null is left out, "location" holds "address") or to null (the
item is left out); "httpHelp" is a list of [country, language, page] and "httpProfile" XML text. A wrong
SOAPAction or a body that does not parse gets a 500 fault.

The SOAP profile service "/MfpWebServices/profile-mgmt2.asmx" (namespace PROFILE_NAMESPACE, SOAPAction "#add_profile"
in fragment form and "/delete_profile", "/update_profile", "/get_profile" as path segments of it) keeps each
copier's desktop profiles by id: add_profile answers the new id, delete_profile and update_profile take an id
(an unknown one is answered with the setting status 900), get_profile lists the ids. A SOAPAction that does
not match the operation gets a 500 fault. A reply may name the SOAP operation it answers ("operation":
"add_profile"), beside path, scheme and method."""
import argparse
import base64
import binascii
import hashlib
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

NONCE = "5c0f1e2d3a4b6978"
REALM = "copier"
MAX_HEAD = 65536


def form_accepted(request):
    return 200, "OK", [("Extend-varno-setting-status", "0")], b"<html><body>Setting done.</body></html>"


# The copier's own pages by path: each answers (status, reason, headers, body) for a parsed request.
PAGES = {
    "/qvr.html": form_accepted,
    "/qvr_edit.html": form_accepted,
    "/mfpif-service": lambda request: get_information(request),
    "/MfpWebServices/profile-mgmt2.asmx": lambda request: PROFILE_STORE.answer(request),
}
NOT_FOUND = (404, "Not Found", [], b"not found")

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
DEVICE_NAMESPACE = "urn:schemas-varno-com:mfpif-service:1.0"
PROFILE_NAMESPACE = "http://www.varno-labs.example/Schemas/ProfileManagement/Ver/1.1"
PROFILE_ACTIONS = {
    "add_profile": PROFILE_NAMESPACE + "#add_profile",
    "delete_profile": PROFILE_NAMESPACE + "/delete_profile",
    "update_profile": PROFILE_NAMESPACE + "/update_profile",
    "get_profile": PROFILE_NAMESPACE + "/get_profile",
}
DEVICE_ITEMS = {
    "/system-status/device/machine-config": "machine-config",
    "/system-setting/network/config/dns-config": "dns-config",
    "/system-setting/network/config/httpsd-config": "httpsd-config",
    "/system-status/device/httpHelp": "httpHelp",
    "/system-status/device/httpProfile": "httpProfile",
}


def default_device(copier):
    return {
        "machine-config": {"serialID": "SIM-" + copier, "modelName": "MX-SIM", "friendlyName": copier,
                           "location": {"address": "Room of " + copier}},
        "dns-config": {"primary-address": "192.0.2.53", "secondary-address": "192.0.2.54"},
        "httpsd-config": {"status": "true", "port": "443"},
        "httpHelp": [["", "US", "en", "help_en.html"]],
        "httpProfile": "<profile-add><url>qvr.html</url></profile-add>"
                       "<profile-update><url>qvr_edit.html</url></profile-update>"
                       "<profile-del><url>qvr_edit.html</url></profile-del>",
        "variables": {"halvern": "true"},
    }


def merged(base, changes):
    out = dict(base)
    for key, value in (changes or {}).items():
        if value is None:
            out.pop(key, None)
        elif isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merged(out[key], value)
        else:
            out[key] = value
    return out


def leaves_xml(leaves):
    return "".join("<%s>%s</%s>" % (name, leaves_xml(value) if isinstance(value, dict) else escape(str(value)),
                                    name) for name, value in leaves.items())


def item_xml(name, value):
    if name == "httpHelp":
        return "<httpHelp>%s</httpHelp>" % "".join(
            "<entry>%s</entry>" % "".join("<f%d>%s</f%d>" % (i, escape(f), i) for i, f in enumerate(fields))
            for fields in value)
    if name == "httpProfile":
        return "<httpProfile>%s</httpProfile>" % value
    return "<%s>%s</%s>" % (name, leaves_xml(value), name)


def soap_fault(text):
    body = ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body>'
            '<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>%s</faultstring>'
            '</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>' % (SOAP_ENV, escape(text)))
    return 500, "Internal Server Error", [("Content-Type", "text/xml; charset=utf-8")], body.encode("utf-8")


def soap_operation(request):
    """The first element of the SOAP body: (namespace, local name, element), or None."""
    try:
        root = ElementTree.fromstring(request["body"])
    except ElementTree.ParseError:
        return None
    body = root.find("{%s}Body" % SOAP_ENV)
    if root.tag != "{%s}Envelope" % SOAP_ENV or body is None or len(body) == 0:
        return None
    namespace, _, name = body[0].tag[1:].partition("}")
    return namespace, name, body[0]


def get_information(request):
    operation = soap_operation(request)
    if operation is None or operation[:2] != (DEVICE_NAMESPACE, "get_information"):
        return soap_fault("not a get_information request")
    if (header(request, "SOAPAction") or "").strip('"') != DEVICE_NAMESPACE + "#get_information":
        return soap_fault("wrong SOAPAction")
    device = device_description(request["copier"], request["script"])
    responses = ""
    for asked in operation[2].iter("request"):
        item = DEVICE_ITEMS.get((asked.text or "").strip())
        if item and device.get(item) is not None:
            responses += "<response><request>%s</request><value>%s</value></response>" % (
                escape(asked.text.strip()), item_xml(item, device[item]))
    body = ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:mfp="%s">'
            '<SOAP-ENV:Body><mfp:get_informationResponse><responses>%s</responses>'
            '</mfp:get_informationResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>' % (SOAP_ENV, DEVICE_NAMESPACE,
                                                                                    responses))
    return 200, "OK", [("Content-Type", "text/xml; charset=utf-8")], body.encode("utf-8")


def profile_fields(operation, ns):
    profile = operation.find(ns + "profile")
    return {} if profile is None else {child.tag.replace(ns, ""): child.text or "" for child in profile}


class ProfileStore:
    """The desktop profiles each copier's SOAP profile service holds, by id."""

    def __init__(self):
        self.lock = threading.Lock()
        self.profiles = {}
        self.next_id = 1

    def answer(self, request):
        operation = soap_operation(request)
        if operation is None or operation[0] != PROFILE_NAMESPACE or operation[1] not in PROFILE_ACTIONS:
            return soap_fault("not a profile management request")
        _, name, element = operation
        if (header(request, "SOAPAction") or "").strip('"') != PROFILE_ACTIONS[name]:
            return soap_fault("wrong SOAPAction for " + name)
        ns = "{%s}" % PROFILE_NAMESPACE
        with self.lock:
            copier = self.profiles.setdefault(request["copier"], {})
            if name == "add_profile":
                profile_id = str(self.next_id)
                self.next_id += 1
                copier[profile_id] = profile_fields(element, ns)
                result = "<id>%s</id>" % profile_id
            elif name == "get_profile":
                result = "".join("<profile><id>%s</id><displayName>%s</displayName></profile>" % (
                    i, escape(p.get("displayName", ""))) for i, p in sorted(copier.items()))
            else:
                profile_id = (element.findtext(ns + "id") or "").strip()
                if profile_id not in copier:
                    return 200, "OK", [("Extend-varno-setting-status", "900")], b""
                if name == "delete_profile":
                    del copier[profile_id]
                else:
                    copier[profile_id] = profile_fields(element, ns)
                result = ""
        body = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>'
                '<%sResponse xmlns="%s">%s</%sResponse></soap:Body></soap:Envelope>' % (
                    SOAP_ENV, name, PROFILE_NAMESPACE, result, name))
        return 200, "OK", [("Content-Type", "text/xml; charset=utf-8"), ("Extend-varno-setting-status", "0")], \
            body.encode("utf-8")


PROFILE_STORE = ProfileStore()


def own_page(request, page):
    """The copier's answer to a request that no reply matches; page is the description page's file."""
    path = request["path"]
    if path in PAGES:
        return PAGES[path](request)
    if page is None or request["method"] != "GET":
        return NOT_FOUND
    with open(page, "rb") as f:
        description = f.read()
    if path == "/copier_xml.html":
        return 200, "OK", [("Content-Type", "text/xml")], description
    named = re.findall(rb"<HELPNAME>\s*([^<\s]+)\s*</HELPNAME>", description)
    if path[1:].encode("latin-1") in named or re.fullmatch(r"/help_[a-z]+\.html", path):
        body = b"<html><body>Help: " + path[1:].encode("latin-1") + b"</body></html>"
        return 200, "OK", [("Content-Type", "text/html")], body
    return NOT_FOUND


def page_charset(description):
    """The character set the description page's XML declaration names, UTF-8 without one."""
    declared = re.match(rb'<\?xml[^>]*encoding=["\']([^"\']+)["\']', description)
    return declared.group(1).decode("ascii") if declared else "utf-8"


def form_fields(body, charset):
    """The [name, value] pairs of a form body, decoded as the page's character set encodes them."""
    def decode(text):
        return urllib.parse.unquote_to_bytes(text.replace(b"+", b" ")).decode(charset, "replace")
    fields = []
    for part in body.split(b"&"):
        if part:
            name, _, value = part.partition(b"=")
            fields.append([decode(name), decode(value)])
    return fields


def device_description(copier, script):
    return merged(default_device(copier), script.device())


def mfpif_description(copier, script):
    """The web-service copier's "/mfpif.xml"."""
    variables = "".join("<variable><name>%s</name><values><value>%s</value></values></variable>" % (
        escape(name), escape(str(value))) for name, value in
        (device_description(copier, script).get("variables") or {}).items())
    body = ('<?xml version="1.0" encoding="utf-8"?><mfp-description><serviceURL>/mfpif-service</serviceURL>'
            '<variables>%s</variables></mfp-description>' % variables)
    return 200, "OK", [("Content-Type", "text/xml; charset=utf-8")], body.encode("utf-8")


def reported_https_port(copier, script):
    """The port of the HTTPS service the copier's httpsd-config reports, None while it is off."""
    https = device_description(copier, script).get("httpsd-config") or {}
    if https.get("status") != "true":
        return None
    port = https.get("port")
    if port is None:
        return 443
    return int(port) if str(port).isdigit() else None


def web_service_forms(copier, script):
    """The paths of the profile forms that the copier's httpProfile answer names (its sections' url)."""
    profile = device_description(copier, script).get("httpProfile")
    if profile is None:
        return set()
    try:
        root = ElementTree.fromstring("<httpProfile>%s</httpProfile>" % profile)
    except ElementTree.ParseError:
        return set()
    return {"/" + (section.findtext("url") or "").lstrip("/") for section in root}


def profile_forms(description):
    """The page's profile forms: {"ADD": {"url", "name", "button"}, ...}, the name being the field of the
    profile's name and the button that of BUTTONADD or BUTTONDEL; none for a page that does not parse."""
    try:
        root = ElementTree.fromstring(description)
    except ElementTree.ParseError:
        return {}
    forms = {}
    for operation in ("ADD", "UPDATE", "DELETE"):
        form = root.find("HTTPPROFILE/" + operation)
        if form is None:
            continue
        fields = {child.tag: child.get("name") for child in form}
        forms[operation] = {"url": "/" + form.get("url", ""), "name": fields.get("PROFILENAME"),
                            "button": fields.get("BUTTONDEL" if operation == "DELETE" else "BUTTONADD")}
    return forms


def form_operation(forms, path, fields):
    """ADD, UPDATE or DELETE for a post to one of the forms, None for another request."""
    names = {name for name, _ in fields}
    for operation in ("UPDATE", "DELETE", "ADD"):
        form = forms.get(operation)
        if form is None or form["url"] != path:
            continue
        if operation == "UPDATE" and forms.get("ADD", {}).get("url") == path and form["button"] not in names:
            continue
        if operation == "DELETE" and form["button"] not in names:
            continue
        return operation
    return None


class Script:
    """A copier's scripted replies, reloaded whenever the file is replaced. With "profiles" the copier keeps
    the profiles registered on it by name: {"registered": ["A", ...], "strict": true}; strict, it answers
    setting status 900 to an UPDATE or DELETE of a profile it lacks and 949 to an ADD of one it holds."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.identity = None
        self.replies = []
        self.page = None
        self.profiles = None
        self.strict = False
        self.device_changes = None
        self.web_service = False

    def _reload(self):
        try:
            stat = os.stat(self.path)
        except (OSError, TypeError):
            self.identity, self.replies, self.page = None, [], None
            self.device_changes = None
            self.web_service = False
            return
        identity = (stat.st_ino, stat.st_mtime_ns, stat.st_size)
        if identity == self.identity:
            return
        with open(self.path, encoding="utf-8") as f:
            script = json.load(f)
        self.replies = [dict(reply) for reply in script.get("replies", [])]
        self.page = script.get("page")
        kept = script.get("profiles")
        self.profiles = list(kept.get("registered", [])) if kept is not None else None
        self.strict = bool(kept and kept.get("strict"))
        self.device_changes = script.get("device")
        self.web_service = bool(script.get("web_service"))
        self.identity = identity

    def keep_profile(self, operation, name):
        """The setting status of a profile form's post, its effect on the registered profiles made."""
        with self.lock:
            if self.profiles is None:
                return 0
            held = name in self.profiles
            if operation == "ADD":
                if held and self.strict:
                    return 949
                if not held:
                    self.profiles.append(name)
            elif not held and self.strict:
                return 900
            elif operation == "DELETE" and held:
                self.profiles.remove(name)
            return 0

    def registered(self):
        with self.lock:
            return None if self.profiles is None else sorted(self.profiles)

    def description_page(self):
        with self.lock:
            self._reload()
            return self.page

    def device(self):
        with self.lock:
            self._reload()
            return self.device_changes

    def serves_web_service(self):
        with self.lock:
            self._reload()
            return self.web_service

    def take(self, request):
        """The scripted reply for the request, or None; a challenge when its credentials do not pass."""
        with self.lock:
            self._reload()
            for reply in self.replies:
                if reply.get("path", request["path"]) != request["path"]:
                    continue
                if reply.get("scheme", request["scheme"]) != request["scheme"]:
                    continue
                if reply.get("port", request["port"]) != request["port"]:
                    continue
                if reply.get("method", request["method"]) != request["method"]:
                    continue
                if "operation" in reply and (soap_operation(request) or (None, None))[1] != reply["operation"]:
                    continue
                if reply.get("times", 1) == 0:
                    continue
                auth = reply.get("auth")
                if auth and not authorized(auth, request):
                    return {"challenge": auth}
                if reply.get("times", 1) != "always":
                    reply["times"] = reply.get("times", 1) - 1
                return reply
        return None


def authorized(auth, request):
    given = header(request, "Authorization") or ""
    if auth["scheme"] == "Basic":
        expected = base64.b64encode(("%s:%s" % (auth["user"], auth["password"])).encode()).decode()
        return given == "Basic " + expected
    if not given.startswith("Digest "):
        return False
    fields = {}
    for part in given[7:].split(","):
        name, _, value = part.strip().partition("=")
        fields[name] = value.strip('"')
    md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (auth["user"], REALM, auth["password"]))
    ha2 = md5("%s:%s" % (request["method"], fields.get("uri", "")))
    expected = md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""), fields.get("cnonce", ""),
                             fields.get("qop", ""), ha2]))
    return fields.get("username") == auth["user"] and fields.get("response") == expected


def user_of(request):
    """The user that the request's Authorization header names, "" without one."""
    given = header(request, "Authorization") or ""
    if given.startswith("Basic "):
        try:
            return base64.b64decode(given[6:]).decode("utf-8", "replace").partition(":")[0]
        except binascii.Error:
            return ""
    found = re.search(r'username="([^"]*)"', given)
    return found.group(1) if found else ""


def challenge(auth):
    if auth["scheme"] == "Basic":
        return 'Basic realm="%s"' % REALM
    return 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (REALM, NONCE)


def header(request, name):
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, entry):
        with self.lock:
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


class Connection(socketserver.BaseRequestHandler):
    """One client connection: requests one after the other while the client keeps it open."""

    def handle(self):
        self.sock, self.buffer = self.request, b""
        # As a copier's server answers: without waiting for the client's acknowledgement of what it sent.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if self.server.tls is not None:
                self.sock.settimeout(10)
                self.sock = self.server.tls.wrap_socket(self.sock, server_side=True)
                self.sock.settimeout(None)
            while not self.server.stopping.is_set():
                request = self.read_request()
                if request is None or not self.answer(request):
                    return
        except (OSError, ssl.SSLError, ValueError):
            return

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > MAX_HEAD:
                raise ValueError("request head too long")
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name, value.strip()))
        request = {"method": method, "target": target, "version": version, "headers": headers}
        length = int(header(request, "Content-Length") or "0")
        while len(rest) < length:
            data = self.sock.recv(65536)
            if not data:
                return None
            rest += data
        body, self.buffer = rest[:length], rest[length:]
        request.update({
            "copier": self.server.copier, "script": self.server.script, "scheme": self.server.scheme,
            "port": self.server.nominal_port,
            "path": target.partition("?")[0],
            "body": body, "raw": head + b"\r\n\r\n" + body, "time": time.monotonic(),
        })
        return request

    def answer(self, request):
        """Replies; false when the connection ends with it."""
        reply = self.server.script.take(request)
        if reply is not None and reply.get("pass"):
            time.sleep(reply.get("delay", 0))
            reply = None
        entry = {key: request[key]
                 for key in ("copier", "scheme", "port", "method", "target", "path", "version", "time")}
        entry["user"] = user_of(request)
        entry["headers"] = [list(pair) for pair in request["headers"]]
        entry["body"] = binascii.hexlify(request["body"]).decode()
        entry["raw"] = binascii.hexlify(request["raw"]).decode()
        page = self.server.script.description_page()
        operation = self.profile_form(request, page, entry)
        copier, script = self.server.copier, self.server.script
        web_service = page is None and script.serves_web_service()
        web_form = web_service and request["method"] == "POST" and request["path"] in web_service_forms(
            copier, script)
        if web_form:
            entry["fields"] = form_fields(request["body"], "utf-8")
        if reply is None and web_form:
            served = request["scheme"] == "http" or request["port"] == reported_https_port(copier, script)
            status, reason, headers, body = form_accepted(request) if served else NOT_FOUND
        elif reply is None and web_service and request["method"] == "GET" and request["path"] == "/mfpif.xml":
            status, reason, headers, body = mfpif_description(copier, script)
        elif reply is None and operation is not None:
            setting = self.server.script.keep_profile(operation, entry["profile"])
            status, reason, headers, body = 200, "OK", [("Extend-varno-setting-status", str(setting))], \
                b"<html><body>Setting done.</body></html>"
        elif reply is None:
            status, reason, headers, body = own_page(request, page)
        elif "challenge" in reply:
            status, reason, headers, body = 401, "Unauthorized", [
                ("WWW-Authenticate", challenge(reply["challenge"]))], b""
        else:
            # Logged as it comes, before any delay.
            for action in ("silent", "drop", "raw"):
                if reply.get(action):
                    entry["answer"] = action
                    self.server.log.write(entry)
                    time.sleep(reply.get("delay", 0))
                    return self.act(action, reply)
            status, reason = reply.get("status", 200), reply.get("reason", "OK")
            headers = [tuple(pair) for pair in reply.get("headers", [])]
            body = reply.get("body", "").encode("utf-8")
        entry["answer"] = status
        registered = self.server.script.registered()
        if registered is not None:
            entry["registered"] = registered
        self.server.log.write(entry)
        if reply is not None:
            time.sleep(reply.get("delay", 0))
        lines = ["HTTP/1.1 %d %s" % (status, reason)] + ["%s: %s" % pair for pair in headers]
        lines.append("Content-Length: %d" % len(body))
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        return (header(request, "Connection") or "").lower() != "close"

    def profile_form(self, request, page, entry):
        """For a post to a profile form of the page: the operation, with the body's fields, the operation and
        the profile's name in the log entry; None for any other request."""
        if page is None or request["method"] != "POST":
            return None
        with open(page, "rb") as f:
            description = f.read()
        entry["fields"] = form_fields(request["body"], page_charset(description))
        forms = profile_forms(description)
        operation = form_operation(forms, request["path"], entry["fields"])
        if operation is None:
            return None
        entry["operation"] = operation
        names = [value for name, value in entry["fields"] if name == forms[operation]["name"]]
        entry["profile"] = names[0] if names else ""
        return operation

    def act(self, action, reply):
        if action == "silent":
            while not self.server.stopping.is_set() and self.sock.recv(65536):
                pass
        elif action == "raw":
            self.sock.sendall(reply["raw"].encode("latin-1"))
        return False


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def canonical_fingerprint(cert_file):
    with open(cert_file, encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def serve(copier, address, scheme, nominal_port, tls, script, log, stopping):
    server = Server((address, 0), Connection)
    server.copier, server.scheme, server.nominal_port, server.tls = copier, scheme, nominal_port, tls
    server.script, server.log, server.stopping = script, log, stopping
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    log = Log(args.log)
    stopping = threading.Event()
    servers, described, endpoints = [], [], []
    for index, copier in enumerate(config["copiers"]):
        name = copier["name"]
        address = copier.get("address", "127.0.0.%d" % (index + 2))
        script = Script(copier.get("script"))
        entry = {"name": name, "address": address}
        plain = serve(name, address, "http", 80, None, script, log, stopping)
        servers.append(plain)
        entry["http"] = plain.server_address[1]
        endpoints.append("%s:80=%s:%d" % (name, address, entry["http"]))
        endpoints.append("%s:80=%s:%d" % (address, address, entry["http"]))
        if copier.get("cert"):
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(copier["cert"], copier["key"])
            entry["https_ports"] = {}
            for port in [443] + [int(p) for p in copier.get("https_ports", [])]:
                secure = serve(name, address, "https", port, tls, script, log, stopping)
                servers.append(secure)
                entry["https_ports"][str(port)] = secure.server_address[1]
                endpoints.append("%s:%d=%s:%d" % (name, port, address, secure.server_address[1]))
                endpoints.append("%s:%d=%s:%d" % (address, port, address, secure.server_address[1]))
            entry["https"] = entry["https_ports"].pop("443")
            entry["fingerprint"] = canonical_fingerprint(copier["cert"])
        described.append(entry)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump({"copiers": described, "endpoints": ";".join(endpoints)}, f)
    os.rename(temporary, args.port_file)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    stopping.set()
    for server in servers:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
