#!/usr/bin/python3
"""Stands in for KavrelDJ under scripts/run.sh: signs a new account up against the account
configuration it was handed, verifies it with the code from the service's outbox, sets the password
typed at sign-up with the session the code opened (as the app does), signs in with the password and
prints one JSON line with what it saw."""
import json
import os
import re
import time
import urllib.request

config = json.load(open(os.environ["KAVREL_ACCOUNT_CONFIG"], encoding="utf-8"))
base, key = config["backendBaseUrl"], config["backendAnonKey"]


def post(url, body, with_key=True, method="POST", token=None):
    headers = {"Content-Type": "application/json; charset=utf-8"}
    if with_key:
        headers["apikey"] = key
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(url, json.dumps(body).encode("utf-8"), headers, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"{}")


email, password = "runner@example.org", "run script pass"
signup = post(base + "/auth/v1/signup", {"email": email, "password": password, "data": {"stage_name": "DJ Run"}})
outbox = os.path.join(os.environ["XDG_DATA_HOME"], "kavreldj", "account-service", "outbox.txt")
code = None
for _ in range(50):
    if os.path.exists(outbox):
        found = re.findall(r"code is (\d{6})", open(outbox, encoding="utf-8").read())
        if found:
            code = found[-1]
            break
    time.sleep(0.1)
verify = post(base + "/auth/v1/verify", {"type": "email", "email": email, "token": code})
password_set = post(base + "/auth/v1/user", {"password": password}, method="PUT", token=verify[1].get("access_token"))
signin = post(base + "/auth/v1/token?grant_type=password", {"email": email, "password": password})
print(json.dumps({"base": base, "signup": signup[0], "signup_token": "access_token" in signup[1], "code": code,
                  "verify": verify[0], "verified_token": "access_token" in verify[1], "password_set": password_set[0],
                  "signin": signin[0]}), flush=True)
