"""A sign-in through OpenBao's OIDC method without a browser: OpenBao's auth
URL, the provider's login and consent forms (oidc-provider's development
interactions) followed with a cookie jar, and the code handed back to
OpenBao's callback. Only loopback addresses are ever fetched."""

import html
import http.cookiejar
import re
import urllib.error
import urllib.parse
import urllib.request

from realbao import request

LOOPBACK = ("127.0.0.1", "localhost", "[::1]", "::1")


class SignInFailed(AssertionError):
    pass


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def _browser():
    jar = http.cookiejar.CookieJar()
    return urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), _NoRedirect())


def _fetch(browser, url, form=None):
    """(status, Location or None, body text) of one request; redirects are not followed."""
    host = urllib.parse.urlsplit(url).hostname
    assert host in LOOPBACK, f"refusing to fetch {url}: not a loopback address"
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    try:
        with browser.open(urllib.request.Request(url, data=data), timeout=15) as answer:
            return answer.status, answer.headers.get("Location"), answer.read().decode(errors="replace")
    except urllib.error.HTTPError as answer:
        return answer.code, answer.headers.get("Location"), answer.read().decode(errors="replace")


def auth_url(addr, redirect_uri, role="default"):
    """OpenBao's `auth/oidc/oidc/auth_url` answer: (status, body)."""
    status, body, _ = request(addr, "POST", "auth/oidc/oidc/auth_url", body={"role": role, "redirect_uri": redirect_uri})
    return status, body


def provider_login(url, redirect_uri, login):
    """Follows the provider from `url` through its login and consent forms as
    `login`, until it sends the browser to `redirect_uri`; the query of that
    redirect ({"code": ..., "state": ...}, or the provider's error)."""
    browser = _browser()
    forms = 0
    for _ in range(20):
        status, location, text = _fetch(browser, url)
        while location:
            url = urllib.parse.urljoin(url, location)
            if url.startswith(redirect_uri):
                return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
            status, location, text = _fetch(browser, url)
        if status != 200:
            raise SignInFailed(f"the provider answered {status} at {url}:\n{text[:2000]}")
        form = re.search(r'<form[^>]*action="([^"]+)"[^>]*method="post"[^>]*>(.*?)</form>', text, re.S)
        if not form:
            raise SignInFailed(f"no form at {url}:\n{text[:2000]}")
        action = urllib.parse.urljoin(url, html.unescape(form.group(1)))
        prompt = re.search(r'name="prompt" value="(\w+)"', form.group(2)).group(1)
        fields = {"prompt": prompt}
        if prompt == "login":
            fields.update(login=login, password="any password")
        forms += 1
        status, location, text = _fetch(browser, action, fields)
        if not location:
            raise SignInFailed(f"the {prompt} form answered {status}:\n{text[:2000]}")
        url = urllib.parse.urljoin(action, location)
        if url.startswith(redirect_uri):
            return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    raise SignInFailed(f"no way back to {redirect_uri} after {forms} forms")


def callback(addr, code, state):
    """OpenBao's `auth/oidc/oidc/callback` with the provider's code: (status, body)."""
    query = urllib.parse.urlencode({"code": code, "state": state})
    status, body, _ = request(addr, "GET", f"auth/oidc/oidc/callback?{query}")
    return status, body


def sign_in(addr, redirect_uri, login, role="default"):
    """A whole sign-in: (status, body) of OpenBao's callback; body["auth"] holds
    the token on success."""
    status, body = auth_url(addr, redirect_uri, role)
    if status != 200 or not body["data"]["auth_url"]:
        raise SignInFailed(f"auth_url answered {status}: {body}")
    answer = provider_login(body["data"]["auth_url"], redirect_uri, login)
    if "code" not in answer:
        raise SignInFailed(f"the provider sent no code: {answer}")
    return callback(addr, answer["code"], answer["state"])
