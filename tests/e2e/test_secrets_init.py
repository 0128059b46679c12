"""secrets-init end to end: sign-in, organization, import methods, writes."""

import json

import pytest

import prompts as ask
from secrets_helpers import TOKEN, Wizard, write_env, writes

NOT_MOUNTED = "KV v2 engine not mounted at secret/ — run 'keepctl init' first"


APP_ENV = (
    "# app settings\n"
    "DATABASE_URL=postgres://u:pw-one@db:5432/shop\n"
    "\n"
    "API_KEY = \" spaced \"\n"
    "EMPTY=\n"
    "QUOTED='it'\"\n"
    "export NAME=x=y\n"
)
APP_VARS = {
    "DATABASE_URL": "postgres://u:pw-one@db:5432/shop",
    "API_KEY": " spaced ",
    "EMPTY": "",
    "QUOTED": "it",
    "export NAME": "x=y",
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
            "    prod/shop  (5 keys)\n"
            "    dev/shop  (5 keys)\n") in out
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
        assert request.json == {"data": APP_VARS}
        assert request.body == json.dumps({"data": dict(sorted(APP_VARS.items()))}, separators=(",", ":"))
    assert bao.kv["prod/shop"] == APP_VARS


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
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "")
           .answer(ask.ENV_FILE, "").finish())
    assert ("\n  Import secrets:\n    1) From a .env file\n    2) Paste KEY=VALUE lines\n"
            "    3) Enter manually one by one\n\n  Choose [1]: ") in run.output
    assert run.status == 1
    assert "Error: .env file path is required" in run.output
    assert writes(bao) == []


def test_pasted_lines_until_an_empty_line(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "dev")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "2"))
    run.child.expect_exact("  Paste KEY=VALUE lines (empty line to finish):")
    for line in ["# pasted", "A=1", "  B = 'two'  ", "A=3", ""]:
        run.answer("  ", line)
    run.answer(ask.WRITE, "").finish()
    assert run.status == 0, run.output
    assert writes(bao)[0][1].json == {"data": {"A": "3", "B": "two"}}


def test_pasted_lines_without_a_variable_fail(sandbox, bao):
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "dev")
           .sign_in().answer(ask.ORGANIZATION, "").answer(ask.IMPORT_METHOD, "2")
           .answer("  ", "just words").answer("  ", "").finish())
    assert run.status == 1
    assert "parsing input: no valid KEY=VALUE pairs found" in run.output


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
