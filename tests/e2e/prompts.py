"""The questions keepctl asks, exactly as it prints them (leading spaces
included), for the tests that answer them. Tests use `import prompts as ask`
and write `run.answer(ask.ROOT_TOKEN, token)`."""

# ---- the guided menu ---------------------------------------------------------
MENU_CHOICE = "Choose [1]: "

# ---- deploy ------------------------------------------------------------------
STACK_NAME = "Name for the new stack (e.g. 'acme-corp', 'dev-team'): "
STACKS_DIR = "Stacks directory [~/stacks]: "
PORT = r"Port \[\d+\]: "  # a pattern: the offered port is a free one


def site_url(default):
    """The site URL question with the default it offers."""
    return f"Site URL [{default}]: "


SITE_URL = site_url("https://secrets.example.com")
INITIALIZE_NOW = "Initialize the vault now? [Y/n] "


def switch_stacks_dir(folder):
    """deploy --dir naming another folder than the saved one, which holds stacks."""
    return f"Make {folder} the stacks folder? [y/N] "


# ---- upgrade and remove ------------------------------------------------------
BACK_UP_FIRST = "Back up the stack first? [Y/n] "


def confirm_removal(name):
    """remove's question, naming what is to be typed."""
    return f"Type the stack's name to confirm ({name}): "


# ---- init --------------------------------------------------------------------
SAVED_KEYS_AND_ROOT = "Have you saved the recovery keys and root token? [y/N] "
SAVED_ROOT = "Have you saved the root token? [y/N] "
CONFIGURE_OIDC_NOW = "Configure OIDC now? [Y/n] "

# ---- setup-oidc --------------------------------------------------------------
ROOT_TOKEN = "Root token: "
# The options of an already configured server, and the binding menu.
OIDC_OPTION = "  Choose [3]: "
REUSE_CREDENTIALS = "  Reuse these credentials? [Y/n] "
DISCOVERY_URL = "  OIDC discovery URL: "
USE_ISSUER = "  Use this issuer? [y/N] "
CLIENT_ID = "  OIDC client ID: "
CLIENT_SECRET = "  OIDC client secret: "
ADMIN_GROUP = "  Admin group name (empty to skip): "
IDP_GROUP = "  IdP group name: "
POLICY = "  Policy [admin]: "
GROUP_TO_REMOVE = "  Group name to remove: "
POLICY_TO_UNBIND = "  Policy to unbind (empty to cancel): "
REPLACE_ALIAS = "  Replace the alias? [y/N] "
CONTINUE = "Continue? [Y/n] "
REMOVE_EXAMPLES = "  Remove example secrets? (or keep as reference - N) [y/N] "
REVOKE_ROOT = "  Revoke root token? [y/N] "
CONFIRM_REVOKE = "  Confirm — this cannot be undone without recovery keys. [y/N] "
ROTATE_ROOT = "  Rotate root token? [y/N] "
SAVED_NEW_ROOT = "Have you saved the new root token? [y/N] "
SECRETS_NOW = "Set up project secrets now? [Y/n] "

# ---- rotate-oidc -------------------------------------------------------------
# Also asked by a reconfiguring setup-oidc, when provider settings would be reset.
WRITE_CONFIG_ANYWAY = "  Write the configuration anyway? [y/N] "
OPENBAO_TOKEN = "OpenBao token: "
DONE_PASTING = "  Type 'done' after pasting the secret: "

# ---- secrets-init ------------------------------------------------------------
TOKEN = "  Token: "
ORGANIZATION = "  Choose [B]: "
PROJECT = "  Project name: "
ENVIRONMENTS = "  Environments (comma-separated) [prod,dev]: "
IMPORT_METHOD = "  Choose [1]: "
ENV_FILE = "  Path to .env file: "
KEY = "    Key: "
VALUE = "    Value: "
REPLACE = "  Replace, deleting them? [y/N] "
REPLACE_ONE = "  Replace, deleting it? [y/N] "
WRITE = "  Write secrets? [Y/n] "
# backup and restore
BACKUP_PASSPHRASE = "Backup passphrase: "
REPEAT_PASSPHRASE = "Repeat the passphrase: "

# recover-root
RECOVERY_KEY = "Recovery key {} of {}: "
KEYS_AGAIN = "Enter the recovery keys again? [Y/n] "
SAVED_ROOT_TOKEN = "Have you saved the root token? [y/N] "
