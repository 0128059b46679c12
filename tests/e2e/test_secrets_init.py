"""secrets-init end to end: sign-in, organization, import methods, writes."""

import json
import time

import pytest

from journey_helpers import Session
import prompts as ask
from secrets_helpers import TOKEN, Wizard, write_env, writes

NOT_MOUNTED = "KV v2 engine not mounted at secret/ — run 'keepctl init' first"


APP_ENV = (
    "# app settings\n"
    "DATABASE_URL=postgres://u:pw-one@db:5432/shop\n"
    "\n"
    "API_KEY = \" spaced \"\n"
    "EMPTY=\n"
    "QUOTED='it' # note\n"
    "export NAME=x=y\n"
)
APP_VARS = {
    "DATABASE_URL": "postgres://u:pw-one@db:5432/shop",
    "API_KEY": " spaced ",
    "EMPTY": "",
    "QUOTED": "it",
    "NAME": "x=y",
}


def test_env_file_flag_writes_the_set_to_every_environment(sandbox, bao):
    path = write_env(sandbox, APP_ENV)
    run = (Wizard(sandbox, bao, "--project", "Shop", "--env", "prod,dev", "--env-file", path)
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    out = run.output
    assert f"  Instance: {bao.addr}\n" in out
    assert f"  Reading {path}...\n  Found 5 variables\n" in out
    assert ("  Project:       shop\n"
            "  Environments:  prod, dev\n"
            "  Organization:  env-first\n"
            "  Variables:     5\n"
            "\n"
            "  Paths to create:\n"
            "    prod/shop  (create, 5 keys)\n"
            "    dev/shop  (create, 5 keys)\n") in out
    keys = out.split("  Keys:\n", 1)[1].split("\n\n", 1)[0].splitlines()
    assert sorted(k.strip() for k in keys) == sorted(APP_VARS)
    # Values are never shown, only names.
    assert "pw-one" not in out and " spaced " not in out
    assert "── Writing Secrets ──\n  prod/shop  (5 keys)\n  dev/shop  (5 keys)\n\n── Setup Complete ──\n" in out
    assert "    bao kv get secret/prod/shop\n" in out
    assert "  dev         secret/dev/shop\n" in out
    assert out.rstrip().endswith("  Run 'keepctl secrets-init' again for another project.")

    sent = writes(bao)
    assert [p for p, _ in sent] == ["prod/shop", "dev/shop"]
    for _, request in sent:
        assert request.headers["x-vault-token"] == TOKEN
        assert request.headers["content-type"] == "application/json"
        # Neither path existed when it was read: check-and-set 0 writes only a new one.
        assert request.json == {"data": APP_VARS, "options": {"cas": 0}}
        assert request.body == json.dumps({"data": dict(sorted(APP_VARS.items())), "options": {"cas": 0}},
                                          separators=(",", ":"))
    assert bao.kv["prod/shop"] == APP_VARS


# What a project's .env file means, as its containers get it.
PROJECT_ENV = (
    "\ufeffexport STRIPE_KEY=sk_live_x\r\n"
    "TLS_KEY=\"-----BEGIN KEY-----\r\nMIIBOgIBAAJBAK\r\n-----END KEY-----\"\r\n"
    "WITH_COMMENT=value # note\r\n"
    "KEEP_HASH=\"a # b\" # note\r\n"
    "TRAILING=abc\"\r\n"
    "ESCAPED=\"tab\\there \\\"q\\\" \\\\\"\r\n"
    "LITERAL='no \\n escape'\r\n"
)
PROJECT_VARS = {
    "STRIPE_KEY": "sk_live_x",
    "TLS_KEY": "-----BEGIN KEY-----\nMIIBOgIBAAJBAK\n-----END KEY-----",
    "WITH_COMMENT": "value",
    "KEEP_HASH": "a # b",
    "TRAILING": 'abc"',
    "ESCAPED": 'tab\there "q" \\',
    "LITERAL": "no \\n escape",
}


def test_env_file_values_are_stored_as_the_file_means_them(sandbox, bao):
    path = write_env(sandbox, PROJECT_ENV)
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", path)
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert "  Found 7 variables\n" in run.output
    assert bao.kv["prod/shop"] == PROJECT_VARS
    assert "MIIBOgIBAAJBAK" not in run.output and "sk_live_x" not in run.output


@pytest.mark.parametrize("text, message", [
    ('A=1\nKEY="sk_live_secret\nB=2\n', "line 2: the value of KEY has no closing double quote"),
    ("KEY='sk_live_secret\n", "line 1: the value of KEY has no closing single quote"),
    ("A=1\nsk_live_secret\n", 'line 2: not a NAME=value line (no "=")'),
    ("QUOTED='sk_live_secret'\"\n", "line 1: only a comment may follow the closing quote of QUOTED"),
    ("=sk_live_secret\n", 'line 1: no variable name before "="'),
])
def test_a_line_that_cannot_be_read_stops_before_anything_is_written(sandbox, bao, text, message):
    path = write_env(sandbox, text)
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", path)
           .sign_in().answer(ask.ORGANIZATION, "").finish())
    assert run.status == 1
    assert f"Error: reading env file: {message}\n" in run.output
    assert "sk_live_secret" not in run.output
    assert "Summary" not in run.output
    assert writes(bao) == []


@pytest.mark.parametrize("choice", ["", "1", "9", "22"])
def test_menu_answers_other_than_2_or_3_read_a_file(sandbox, bao, choice):
    path = write_env(sandbox, "ONE=1\nTWO=2\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod")
           .sign_in().answer(ask.ORGANIZATION, "b").answer(ask.IMPORT_METHOD, choice))
    run.answer(ask.ENV_FILE, path).answer(ask.WRITE, "y").finish()
    assert run.status == 0, run.output
    assert "  Found 2 variables\n" in run.output
    assert bao.kv["prod/shop"] == {"ONE": "1", "TWO": "2"}


def test_menu_lists_the_three_methods(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, ""))
    for _ in range(3):
        run.answer(ask.ENV_FILE, "")
    run.finish()
    assert ("\n  Import secrets:\n    1) From a .env file\n    2) Paste KEY=VALUE lines\n"
            "    3) Enter manually one by one\n\n  Choose [1]: ") in run.output
    assert run.status == 1
    assert "Error: .env file path is required" in run.output
    assert writes(bao) == []


def test_a_path_that_cannot_be_read_is_asked_again(sandbox, bao):
    # A missing file, a folder and a line that does not parse can each be
    # mended without starting over; the values stay off the screen.
    good = write_env(sandbox, "ONE=1\n")
    broken = write_env(sandbox, "A=1\nsk_live_secret\n", name="broken.env")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, ""))
    missing = str(sandbox.home / "nosuch.env")
    run.answer(ask.ENV_FILE, missing)
    run.child.expect_exact("  reading env file: ")
    run.child.expect_exact("  Enter the path again (Ctrl-C to stop).")
    run.answer(ask.ENV_FILE, broken)
    run.child.expect_exact('  reading env file: line 2: not a NAME=value line (no "=")')
    run.answer(ask.ENV_FILE, good).answer(ask.WRITE, "y").finish()
    assert run.status == 0, run.output
    assert "sk_live_secret" not in run.output
    assert bao.kv["prod/shop"] == {"ONE": "1"}


def test_the_third_path_that_cannot_be_read_ends_the_run(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, ""))
    for name in ("a.env", "b.env", "c.env"):
        run.answer(ask.ENV_FILE, str(sandbox.home / name))
    run.finish()
    assert run.status == 1
    assert run.output.count("Enter the path again") == 2
    assert "Error: reading env file: " in run.output and "c.env" in run.output.splitlines()[-1]
    assert writes(bao) == []


def test_pasted_lines_until_an_empty_line(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "dev")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "2"))
    run.child.expect_exact("  Paste KEY=VALUE lines (empty line to finish):")
    for line in ["# pasted", "A=1", "  B = 'two'  ", "A=3", ""]:
        run.answer("  ", line)
    run.answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    assert writes(bao)[0][1].json["data"] == {"A": "3", "B": "two"}


@pytest.mark.parametrize("line, message", [
    ("# only a comment", "parsing input: no valid KEY=VALUE pairs found"),
    ("just words", 'parsing input: line 1: not a NAME=value line (no "=")'),
])
def test_pasted_lines_without_a_variable_fail(sandbox, bao, line, message):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "dev")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "2")
           .answer("  ", line).answer("  ", "").finish())
    assert run.status == 1
    assert f"Error: {message}\n" in run.output
    assert writes(bao) == []


def test_hidden_entry_never_echoes_values(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "3"))
    run.child.expect_exact("  Enter secrets (empty key to finish):")
    run.answer(ask.KEY, "DB_PASS").answer(ask.VALUE, "first-hidden-value")
    run.answer(ask.KEY, "API_KEY").answer(ask.VALUE, "  padded hidden  ")
    run.answer(ask.KEY, "DB_PASS").answer(ask.VALUE, "second-hidden-value")
    run.answer(ask.KEY, "").answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    for value in ("first-hidden-value", "second-hidden-value", "padded hidden", TOKEN):
        assert value not in run.output
    assert "  Variables:     2\n" in run.output
    # Typed exactly, spaces included; the later entry of a key wins.
    assert bao.kv["prod/shop"] == {"DB_PASS": "second-hidden-value", "API_KEY": "  padded hidden  "}


@pytest.mark.parametrize("answer, organization, path", [
    ("A", "project-first", "stacks/shop/prod"),
    ("a", "project-first", "stacks/shop/prod"),
    ("b", "env-first", "prod/shop"),
    ("x", "env-first", "prod/shop"),
    ("", "env-first", "prod/shop"),
])
def test_organization_answer_is_stored(sandbox, bao, answer, organization, path):
    env_file = write_env(sandbox, "K=v\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, answer).answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert sandbox.read_config().get("secret_organization") == organization
    assert f"  Organization:  {organization}\n" in run.output
    assert [p for p, _ in writes(bao)] == [path]


def test_second_run_reuses_token_and_organization(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    sandbox.write_config({"stacks_dir": str(sandbox.home / "stacks")})
    first = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file)
             .sign_in().answer(ask.ORGANIZATION, "a").answer(ask.WRITE, "").finish())
    assert first.status == 0, first.output
    assert sandbox.read_config() == {"stacks_dir": str(sandbox.home / "stacks"),
                                     "secret_organization": "project-first"}
    lookups = len(bao.requests_to("GET", "/v1/auth/token/lookup-self"))

    second = (Wizard(sandbox, bao, "--project", "shop", "--env", "dev", "--env-file", env_file)
              .answer(ask.WRITE, "").finish())
    assert second.status == 0, second.output
    assert "  Using cached token (expires in " in second.output
    assert "Token: " not in second.output
    assert "organized" not in second.output and "Choose [B]" not in second.output
    assert len(bao.requests_to("GET", "/v1/auth/token/lookup-self")) == lookups
    assert [p for p, _ in writes(bao)] == ["stacks/shop/prod", "stacks/shop/dev"]
    assert writes(bao)[1][1].headers["x-vault-token"] == TOKEN


def test_failed_second_write_keeps_the_first(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    bao.fail("POST", "/v1/secret/data/dev/shop", 500, {"errors": ["storage unavailable"]})
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod,dev,qa", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.WRITE, "").finish())
    assert run.status == 1
    assert "  prod/shop  (1 keys)\n" in run.output
    assert "Error: writing to dev/shop: HTTP 500: [storage unavailable]" in run.output
    assert "Setup Complete" not in run.output
    assert bao.kv == {"prod/shop": {"K": "v"}}
    assert [p for p, _ in writes(bao)] == ["prod/shop", "dev/shop"]


def test_declining_the_write_writes_nothing(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.WRITE, "n").finish())
    assert run.status == 0
    assert run.output.rstrip().endswith("  Aborted.")
    assert writes(bao) == []


@pytest.mark.parametrize("answer, environments, paths", [
    ("", "prod, dev", ["prod/shop", "dev/shop"]),
    (", Dev ,,prod", "dev, prod", ["dev/shop", "prod/shop"]),
])
def test_environments_prompt(sandbox, bao, answer, environments, paths):
    env_file = write_env(sandbox, "K=v\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, "")
           .answer(ask.ENVIRONMENTS, answer)
           .answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert f"  Environments:  {environments}\n" in run.output
    assert [p for p, _ in writes(bao)] == paths


def test_env_flag_keeps_its_case(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "Prod", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert [p for p, _ in writes(bao)] == ["Prod/shop"]


@pytest.mark.parametrize("project, message", [
    ("my_app", "project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')"),
    ("1app", "project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')"),
    ("-app", "project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')"),
    ("", "project name is required"),
])
def test_invalid_project_name(sandbox, bao, project, message):
    sandbox.write_config({"secret_organization": "env-first"})
    run = Wizard(sandbox, bao, "--env", "prod").sign_in()
    run.answer(ask.PROJECT, project).finish()
    assert run.status == 1
    assert f"Error: {message}\n" in run.output
    assert writes(bao) == []


@pytest.mark.parametrize("env, message", [
    ("..", 'invalid environment name "..": must not be "." or ".."'),
    ("prod/../sys", 'invalid environment name "prod/../sys": must not contain "/"'),
    ("pro d", 'invalid environment name "pro d": must not contain white space'),
    ("prod?list=true", 'invalid environment name "prod?list=true": must not contain "?"'),
    ("a%2fb", 'invalid environment name "a%2fb": must not contain "%"'),
])
def test_invalid_env_flag_is_refused_before_anything_happens(sandbox, bao, env, message):
    result = sandbox.run("secrets-init", "--addr", bao.addr, "--project", "shop", "--env", f"dev,{env}")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith(f"Error: {message}\n")
    assert result.stderr.endswith(f"\n{message}\n")
    assert bao.requests == []


def test_invalid_env_answer_is_refused_before_the_import(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop").sign_in().answer(ask.ORGANIZATION, "")
           .answer(ask.ENVIRONMENTS, "prod, ../x").finish())
    assert run.status == 1
    assert 'Error: invalid environment name "../x": must not contain "/"' in run.output
    assert "Import secrets" not in run.output
    assert writes(bao) == []


def test_missing_secret_engine_stops_before_any_question(sandbox, bao):
    del bao.mounts["secret/"]
    run = Wizard(sandbox, bao, "--project", "shop", "--env", "prod").sign_in().finish()
    assert run.status == 1
    assert f"Error: {NOT_MOUNTED}\n" in run.output
    assert "organized" not in run.output


# A secret/ without version 2 takes every write to secret/data/... with 204 and
# keeps it under that literal key: nothing may be written, nor called complete.
@pytest.mark.parametrize("options, shown", [
    (None, "none"), ({}, "none"), ({"version": "1"}, '"1"'),
], ids=["options-null", "no-version", "version-1"])
def test_secret_engine_without_version_2_stops_before_any_write(sandbox, bao, options, shown):
    bao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": options}
    path = write_env(sandbox, "API_KEY=abc\n")
    run = Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", path).sign_in().finish()
    assert run.status == 1, run.output
    assert (f'Error: secret/ is not a KV version 2 engine (type "kv", options.version {shown}): writes to '
            "secret/data/... would be stored under literal keys. Upgrade it with 'bao secrets enable-versioning "
            "secret/', or move it to a fresh path ('bao secrets move secret/ secret-v1/') and enable version 2 at "
            "secret/ ('bao secrets enable -path=secret -version=2 kv')\n") in run.output
    assert "Setup Complete" not in run.output and "organized" not in run.output
    assert writes(bao) == [] and bao.kv == {}


def test_unreadable_env_file(sandbox, bao):
    missing = str(sandbox.home / "absent.env")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", missing)
           .sign_in().answer(ask.ORGANIZATION, "").finish())
    assert run.status == 1
    assert f"Error: reading env file: open {missing}: No such file or directory\n" in run.output


def test_unparsable_config_is_kept(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    sandbox.config_path.parent.mkdir(parents=True, exist_ok=True)
    sandbox.config_path.write_text("- not\n- a mapping\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file)
           .sign_in().answer(ask.ORGANIZATION, "a").answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert "  Warning: could not save preference: parsing config: " in run.output
    assert sandbox.config_path.read_text() == "- not\n- a mapping\n"
    assert [p for p, _ in writes(bao)] == ["stacks/shop/prod"]


def test_bao_token_signs_in_without_asking_and_is_never_cached(sandbox, bao):
    env_file = write_env(sandbox, "K=v\n")
    sandbox.write_config({"secret_organization": "env-first"})
    bao.add_token("s.from-env", ["admin"], 5400)
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file,
                  env={"BAO_TOKEN": "s.from-env"})
           .answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert "  Using token from BAO_TOKEN (expires in 1h 30m)\n" in run.output
    assert "Token: " not in run.output and "Authenticate to OpenBao" not in run.output
    assert [r.headers["x-vault-token"] for r in bao.requests_to("GET", "/v1/auth/token/lookup-self")] == ["s.from-env"]
    assert writes(bao)[0][1].headers["x-vault-token"] == "s.from-env"
    tokens = sandbox.config_path.parent / "tokens"
    assert not tokens.exists() or list(tokens.iterdir()) == []


def test_rejected_bao_token_names_its_source(sandbox, bao):
    run = Wizard(sandbox, bao, "--project", "shop", "--env", "prod", env={"BAO_TOKEN": "s.revoked"}).finish()
    assert run.status == 1
    assert "Error: invalid token from BAO_TOKEN: HTTP 403: [permission denied]" in run.output
    assert "Token: " not in run.output
    assert writes(bao) == []


# ---- no silent overwrite: read first, merge or replace, check-and-set ----------

STORED = {"DB_PASSWORD": "pw-old-1", "API_URL": "https://api", "SMTP_USER": "mailer", "OLD_KEY": "pw-old-2",
          "LEGACY": "pw-old-3"}
REIMPORT = "DB_PASSWORD=pw-new-1\nAPI_URL=https://api\nSTRIPE_KEY=sk_live_new\n"


def store(bao, path, values, version=1):
    bao.kv[path] = dict(values)
    bao.kv_versions[path] = version


def rerun(sandbox, bao, text, *args):
    """secrets-init for shop in prod with the organization stored, up to the summary."""
    sandbox.write_config({"secret_organization": "env-first"})
    path = write_env(sandbox, text)
    return Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", path, *args,
                  env={"BAO_TOKEN": TOKEN})


def test_summary_shows_what_the_write_does_to_each_stored_key(sandbox, bao):
    store(bao, "prod/shop", STORED, version=3)
    run = rerun(sandbox, bao, REIMPORT).answer(ask.REPLACE, "").answer(ask.WRITE, "n").finish()
    assert run.status == 0, run.output
    assert ("  Paths to update:\n"
            "    prod/shop  (update, 3 keys)\n"
            "      new:           STRIPE_KEY\n"
            "      changed:       DB_PASSWORD\n"
            "      unchanged:     API_URL\n"
            "      not imported:  LEGACY, OLD_KEY, SMTP_USER\n") in run.output
    assert ("  3 stored keys are not in the import: merging keeps them, replacing deletes them.\n"
            f"{ask.REPLACE}\n  Merging.\n{ask.WRITE}") in run.output
    for value in list(STORED.values()) + ["pw-new-1", "sk_live_new"]:
        if value != "https://api":
            assert value not in run.output
    assert writes(bao) == []
    assert bao.kv["prod/shop"] == STORED


def test_keys_not_in_the_import_are_kept_by_default(sandbox, bao):
    store(bao, "prod/shop", STORED, version=3)
    run = rerun(sandbox, bao, REIMPORT).answer(ask.REPLACE, "").answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    assert "── Writing Secrets ──\n  prod/shop  (6 keys)\n" in run.output
    assert bao.kv["prod/shop"] == dict(STORED, DB_PASSWORD="pw-new-1", STRIPE_KEY="sk_live_new")
    assert writes(bao)[0][1].json["options"] == {"cas": 3}


@pytest.mark.parametrize("answer, kept", [("y", False), ("yes", False), ("n", True), ("", True)])
def test_replacing_needs_an_explicit_yes(sandbox, bao, answer, kept):
    store(bao, "prod/shop", STORED)
    run = rerun(sandbox, bao, REIMPORT).answer(ask.REPLACE, answer).answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    imported = {"DB_PASSWORD": "pw-new-1", "API_URL": "https://api", "STRIPE_KEY": "sk_live_new"}
    assert bao.kv["prod/shop"] == (dict(STORED, **imported) if kept else imported)
    assert ("  Merging.\n" if kept else "  Replacing.\n") in run.output


def test_nothing_to_drop_asks_nothing_more(sandbox, bao):
    store(bao, "prod/shop", {"DB_PASSWORD": "pw-old-1"}, version=2)
    run = rerun(sandbox, bao, REIMPORT).answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    assert ask.REPLACE not in run.output and "not in the import" not in run.output and "Merging" not in run.output
    assert bao.kv["prod/shop"] == {"DB_PASSWORD": "pw-new-1", "API_URL": "https://api", "STRIPE_KEY": "sk_live_new"}


def test_paths_to_create_or_update_name_each_case(sandbox, bao):
    store(bao, "prod/shop", {"API_URL": "https://api"})
    # prod's current version was deleted: its number stays, but it holds nothing.
    store(bao, "qa/shop", {"X": "pw-gone"}, version=4)
    bao.kv_deleted.add("qa/shop")
    sandbox.write_config({"secret_organization": "env-first"})
    path = write_env(sandbox, "API_URL=https://api\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod,dev,qa", "--env-file", path,
                  env={"BAO_TOKEN": TOKEN}).answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert ("  Paths to create or update:\n"
            "    prod/shop  (update, 1 keys)\n"
            "      unchanged:     API_URL\n"
            "    dev/shop  (create, 1 keys)\n"
            "    qa/shop  (create, 1 keys)\n\n") in run.output
    assert [(p, r.json["options"]["cas"]) for p, r in writes(bao)] == [("prod/shop", 1), ("dev/shop", 0),
                                                                      ("qa/shop", 4)]
    assert bao.kv["qa/shop"] == {"API_URL": "https://api"} and "qa/shop" not in bao.kv_deleted


CHANGED_MEANWHILE = ("Error: writing to prod/shop: it was changed on the server after it was read, so it was left "
                     "as it is; run secrets-init again to see the change\n")


@pytest.mark.parametrize("existed", [True, False])
def test_a_change_made_after_the_read_is_refused_not_lost(sandbox, bao, existed):
    if existed:
        store(bao, "prod/shop", {"DB_PASSWORD": "pw-old-1"})
    run = rerun(sandbox, bao, REIMPORT)
    run.child.expect_exact(ask.WRITE)
    # Someone else writes the path while the question waits.
    theirs = {"DB_PASSWORD": "pw-theirs", "ADDED_BY_THEM": "x"}
    store(bao, "prod/shop", theirs, version=bao.kv_versions.get("prod/shop", 0) + 1)
    run.child.sendline("")
    run.finish()
    assert run.status == 1
    assert CHANGED_MEANWHILE in run.output
    assert "Setup Complete" not in run.output
    assert bao.kv["prod/shop"] == theirs
    assert writes(bao)[0][1].json["options"] == {"cas": 1 if existed else 0}


def test_a_path_that_cannot_be_read_stops_before_the_summary(sandbox, bao):
    bao.fail("GET", "/v1/secret/data/prod/shop", 403, {"errors": ["1 error occurred:\n\t* permission denied\n\n"]})
    run = rerun(sandbox, bao, REIMPORT).finish()
    assert run.status == 1
    assert "Error: reading prod/shop: HTTP 403: [1 error occurred:\\x0a\t* permission denied" in run.output
    assert "Summary" not in run.output
    assert writes(bao) == []


# ---- pasted lines: nothing echoed ------------------------------------------------

PASTED = ("DB_PASSWORD=pw-pasted-1\n"
          "\n"
          "# payments\n"
          "export STRIPE_KEY=sk_live_pasted_2\n"
          "TLS_KEY=\"-----BEGIN KEY-----\n"
          "MIIBpastedkey3\n"
          "\n"
          "-----END KEY-----\"\n"
          "\n")
PASTED_VALUES = ["pw-pasted-1", "sk_live_pasted_2", "MIIBpastedkey3", "BEGIN KEY"]


@pytest.mark.parametrize("rows", [50, 8])
def test_pasted_values_never_reach_the_screen_or_its_scrollback(sandbox, bao, rows):
    sandbox.write_config({"secret_organization": "env-first"})
    run = Session(sandbox, "secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod",
                  cwd=sandbox.home, rows=rows, env={"BAO_TOKEN": TOKEN})
    run.answer(ask.IMPORT_METHOD, "2").expect("  Paste KEY=VALUE lines (empty line to finish):")
    # One write, as a terminal delivers a paste: its blank lines do not end it.
    run.child.send(PASTED)
    run.answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()
    assert bao.kv["prod/shop"] == {"DB_PASSWORD": "pw-pasted-1", "STRIPE_KEY": "sk_live_pasted_2",
                                   "TLS_KEY": "-----BEGIN KEY-----\nMIIBpastedkey3\n\n-----END KEY-----"}
    shown = run.terminal.text()
    if rows < 20:
        assert "  DB_PASSWORD" in run.terminal.scrollback()
    for value in PASTED_VALUES:
        assert value not in shown, f"{value} on the screen or in the scrollback"
        assert value not in run.terminal.transcript(), f"{value} was written to the terminal"
    # Each line shows the name it defines, and nothing else; the last, empty one ends them.
    assert ("(empty line to finish):\n  DB_PASSWORD\n  \n  \n  STRIPE_KEY\n  TLS_KEY\n  \n  \n  \n  \n\n"
            "── Summary ──\n") in run.terminal.transcript()
    assert not run.child.isalive()


def test_a_paste_delivered_in_pieces_is_taken_whole(sandbox, bao):
    sandbox.write_config({"secret_organization": "env-first"})
    run = Session(sandbox, "secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod",
                  cwd=sandbox.home, env={"BAO_TOKEN": TOKEN})
    run.answer(ask.IMPORT_METHOD, "2").expect("  Paste KEY=VALUE lines (empty line to finish):")
    # A terminal may hand a long paste over in pieces; one may end on a blank line.
    run.child.send("A=pw-pasted-1\n\n")
    time.sleep(0.03)
    run.child.send("B=sk_live_pasted_2\n\n")
    run.answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()
    assert bao.kv["prod/shop"] == {"A": "pw-pasted-1", "B": "sk_live_pasted_2"}


def test_an_unreadable_pasted_line_still_takes_the_whole_paste(sandbox, bao):
    sandbox.write_config({"secret_organization": "env-first"})
    run = Session(sandbox, "secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod",
                  cwd=sandbox.home, env={"BAO_TOKEN": TOKEN})
    run.answer(ask.IMPORT_METHOD, "2").expect("  Paste KEY=VALUE lines (empty line to finish):")
    run.child.send("A=1\npw-pasted-1 without a name\n\nB=sk_live_pasted_2\n\n")
    assert run.finish() == 1
    out = run.terminal.transcript()
    assert 'Error: parsing input: line 2: not a NAME=value line (no "=")\n' in out
    for value in PASTED_VALUES:
        assert value not in out
    assert writes(bao) == []


# End of input before the empty line that ends a paste: the paste may be cut
# short, so nothing of it is written.
def test_end_of_input_inside_a_paste_writes_nothing(sandbox, bao):
    sandbox.write_config({"secret_organization": "env-first"})
    run = Session(sandbox, "secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod",
                  cwd=sandbox.home, env={"BAO_TOKEN": TOKEN})
    run.answer(ask.IMPORT_METHOD, "2").expect("  Paste KEY=VALUE lines (empty line to finish):")
    run.child.send("A=pw-pasted-1\n")
    run.expect("  A\r\n")
    run.child.sendeof()
    assert run.finish() == 1
    out = run.terminal.transcript()
    assert 'Error: no answer to "Paste KEY=VALUE lines (empty line to finish)": end of input\n' in out
    assert "Summary" not in out
    assert writes(bao) == []


# ---- scripts: --yes, --replace, --env-file ENV=PATH --------------------------------

QUESTIONS = [ask.ORGANIZATION, ask.PROJECT, ask.ENVIRONMENTS, ask.IMPORT_METHOD, ask.REPLACE, ask.WRITE, ask.TOKEN]


def scripted(sandbox, bao, *args):
    """secrets-init as a script runs it: every flag, BAO_TOKEN, nothing on standard input."""
    result = sandbox.run("secrets-init", "--addr", bao.addr, "--project", "shop", *args, env={"BAO_TOKEN": TOKEN})
    for question in QUESTIONS:
        assert question.strip() not in result.stdout, f"asked {question!r}"
    return result


def test_yes_asks_nothing_and_takes_the_default_organization(sandbox, bao):
    path = write_env(sandbox, "A=1\n")
    result = scripted(sandbox, bao, "--env", "prod,dev", "--env-file", path, "--yes")
    assert result.returncode == 0, result.stdout + result.stderr
    assert ("  Organizing secrets as projects under environments: secret/<env>/<project>/ (the default)\n"
            in result.stdout)
    assert sandbox.read_config()["secret_organization"] == "env-first"
    assert "── Writing Secrets ──\n  prod/shop  (1 keys)\n  dev/shop  (1 keys)\n" in result.stdout
    assert bao.kv == {"prod/shop": {"A": "1"}, "dev/shop": {"A": "1"}}


@pytest.mark.parametrize("replace", [False, True])
def test_yes_deletes_stored_keys_only_with_replace(sandbox, bao, replace):
    store(bao, "prod/shop", STORED)
    sandbox.write_config({"secret_organization": "env-first"})
    path = write_env(sandbox, REIMPORT)
    result = scripted(sandbox, bao, "--env", "prod", "--env-file", path, "--yes", *(["--replace"] if replace else []))
    assert result.returncode == 0, result.stdout + result.stderr
    imported = {"DB_PASSWORD": "pw-new-1", "API_URL": "https://api", "STRIPE_KEY": "sk_live_new"}
    if replace:
        assert "  Replacing (--replace).\n" in result.stdout
        assert bao.kv["prod/shop"] == imported
    else:
        assert "  Merging (--yes deletes no key without --replace).\n" in result.stdout
        assert bao.kv["prod/shop"] == dict(STORED, **imported)


def test_replace_without_yes_still_asks_to_write(sandbox, bao):
    store(bao, "prod/shop", STORED)
    run = rerun(sandbox, bao, REIMPORT, "--replace").answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    assert ask.REPLACE not in run.output and "  Replacing (--replace).\n" in run.output
    assert set(bao.kv["prod/shop"]) == {"DB_PASSWORD", "API_URL", "STRIPE_KEY"}


def test_env_file_per_environment(sandbox, bao):
    sandbox.write_config({"secret_organization": "env-first"})
    shared = write_env(sandbox, "LOG_LEVEL=info\nDB_PASSWORD=pw-shared\n", name="shared.env")
    prod = write_env(sandbox, "DB_PASSWORD=pw-prod\n", name=".env.prod")
    result = scripted(sandbox, bao, "--env", "dev,prod,qa", "--env-file", f"prod={prod}", "--env-file", shared,
                      "--yes")
    assert result.returncode == 0, result.stdout + result.stderr
    # Each file is read once, in the order the environments use them.
    assert (f"  Reading {shared}...\n  Found 2 variables\n  Reading {prod}...\n  Found 1 variables\n"
            in result.stdout)
    assert "  Variables:     dev 2, prod 1, qa 2\n" in result.stdout
    assert ("    dev/shop  (create, 2 keys)\n    prod/shop  (create, 1 keys)\n    qa/shop  (create, 2 keys)\n"
            in result.stdout)
    assert "  Keys:\n    DB_PASSWORD\n    LOG_LEVEL\n\n" in result.stdout
    assert bao.kv == {"dev/shop": {"LOG_LEVEL": "info", "DB_PASSWORD": "pw-shared"},
                      "prod/shop": {"DB_PASSWORD": "pw-prod"},
                      "qa/shop": {"LOG_LEVEL": "info", "DB_PASSWORD": "pw-shared"}}


def test_a_plain_path_with_an_equals_sign_is_a_path(sandbox, bao):
    sandbox.write_config({"secret_organization": "env-first"})
    write_env(sandbox, "A=1\n", name="a=b.env")
    result = sandbox.run("secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod",
                         "--env-file", "./a=b.env", "--yes", env={"BAO_TOKEN": TOKEN})
    assert result.returncode == 0, result.stdout + result.stderr
    assert bao.kv == {"prod/shop": {"A": "1"}}


@pytest.mark.parametrize("files, message, requested", [
    (["prod=a.env", "prod=b.env"], '--env-file is given twice for environment "prod"', False),
    (["a.env", "b.env"], "--env-file is given twice without an environment (ENV=PATH gives one per environment)",
     False),
    (["prod="], '--env-file "prod=": no path after "="', False),
    (["qa=a.env"], '--env-file names environment "qa", which is not one of the environments (prod, dev)', True),
    (["prod=a.env"], 'no --env-file for environment "dev" (give dev=PATH, or a plain PATH for every environment '
                     'without one)', True),
])
def test_env_files_that_do_not_fit_the_environments_are_refused(sandbox, bao, files, message, requested):
    sandbox.write_config({"secret_organization": "env-first"})
    write_env(sandbox, "A=1\n", name="a.env")
    args = [arg for f in files for arg in ("--env-file", f)]
    result = sandbox.run("secrets-init", "--addr", bao.addr, "--project", "shop", "--env", "prod,dev", *args,
                         "--yes", env={"BAO_TOKEN": TOKEN})
    assert result.returncode == 1
    assert result.stderr.startswith(f"Error: {message}\n")
    # Refused before any request when the flags alone show it, else before any secret is read or written.
    assert bool(bao.requests) == requested
    assert [r for r in bao.requests if r.path.startswith("/v1/secret/")] == []
