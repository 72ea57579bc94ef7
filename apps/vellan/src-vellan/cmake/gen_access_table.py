#!/usr/bin/python3
"""Resolves the capability files into the command access table and the permission catalogue.

Usage: gen_access_table.py OUTPUT.cpp CAPABILITY.json...

Each capability names windows, a context (local pages and/or remote URLs) and permissions; a
permission names commands to allow or deny. The output is a C++ source that defines
generated_permission_catalog() and generated_grants() (declared in context/permissions_data.hpp).
Any unknown key, permission or duplicate makes the build fail rather than grant something
unintended.
"""
import json
import pathlib
import sys

# The application's own commands; each gets an "allow-" and a "deny-" permission.
APP_COMMANDS = [
    "get_runtime_info",
    "native_declare_embedded_origins",
    "native_drain_activations",
    "native_exchange_installation",
    "native_handshake",
    "native_open_external",
    "native_prepare_remote_notifications",
    "native_present_desktop_notification",
    "native_revoke_installation",
    "native_revoke_stored_installation",
    "navigate_to_app",
    "restart_after_update",
]
APP_GROUPS = {
    "bootstrap-commands": ["get_runtime_info", "navigate_to_app"],
    "desktop-updater-commands": ["restart_after_update"],
    "remote-production-commands": [
        "native_handshake",
        "native_open_external",
        "native_drain_activations",
        "native_prepare_remote_notifications",
        "native_exchange_installation",
        "native_revoke_installation",
        "native_revoke_stored_installation",
        "native_present_desktop_notification",
        "native_declare_embedded_origins",
    ],
}
APP_MANIFEST = "__app-acl__"
# The shell's own catalogues. Only the updater's commands are ever granted, so only its
# permissions are listed; the others are carried as empty manifests.
SHELL_MANIFESTS = {
    "core": {}, "core:app": {}, "core:event": {}, "core:image": {}, "core:menu": {},
    "core:path": {}, "core:resources": {}, "core:tray": {}, "core:webview": {},
    "core:window": {}, "deep-link": {}, "dialog": {}, "opener": {},
    "updater": {
        "allow-check": (["check"], []),
        "allow-download-and-install": (["download_and_install"], []),
        "deny-check": ([], ["check"]),
        "deny-download-and-install": ([], ["download_and_install"]),
    },
}
CAPABILITY_KEYS = {"identifier", "description", "local", "remote", "windows", "permissions"}


class ConfigError(Exception):
    pass


def app_manifest():
    entries = {}
    for command in APP_COMMANDS:
        suffix = command.replace("_", "-")
        entries[f"allow-{suffix}"] = ([command], [])
        entries[f"deny-{suffix}"] = ([], [command])
    for name, commands in APP_GROUPS.items():
        entries[name] = (list(commands), [])
    return dict(sorted(entries.items()))


def catalogue():
    manifests = {APP_MANIFEST: app_manifest()}
    manifests.update(SHELL_MANIFESTS)
    return dict(sorted(manifests.items()))


def lookup(manifests, reference):
    """A permission reference: "name" (the application's) or "plugin:name"."""
    plugin, sep, name = reference.rpartition(":")
    manifest = plugin if sep else APP_MANIFEST
    entry = manifests.get(manifest, {}).get(name)
    if entry is None:
        raise ConfigError(f"unknown permission {reference!r}")
    allow, deny = entry
    prefix = "" if manifest == APP_MANIFEST else f"plugin:{manifest}|"
    return [prefix + c for c in allow], [prefix + c for c in deny]


def read_capability(path):
    with open(path, encoding="utf-8") as f:
        capability = json.load(f, object_pairs_hook=reject_duplicates)
    unknown = set(capability) - CAPABILITY_KEYS
    if unknown:
        raise ConfigError(f"{path}: unknown keys {sorted(unknown)}")
    if capability.get("identifier") != pathlib.Path(path).stem:
        raise ConfigError(f"{path}: identifier must match the file name")
    windows = capability.get("windows")
    if not windows or not all(isinstance(w, str) and w for w in windows):
        raise ConfigError(f"{path}: windows must be a non-empty list of labels")
    local = capability.get("local", True)
    remote = capability.get("remote", {"urls": []})
    if not isinstance(local, bool) or set(remote) != {"urls"}:
        raise ConfigError(f"{path}: malformed local/remote")
    contexts = (["local"] if local else []) + [("remote", url) for url in remote["urls"]]
    if not contexts:
        raise ConfigError(f"{path}: grants to no page")
    return capability, contexts, windows


def reject_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ConfigError(f"duplicate key in {keys}")
    return dict(pairs)


def resolve(paths, manifests):
    granted, denied = {}, {}
    for path in paths:
        capability, contexts, windows = read_capability(path)
        for reference in capability.get("permissions", []):
            allow, deny = lookup(manifests, reference)
            for target, commands in ((granted, allow), (denied, deny)):
                for command in commands:
                    for context in contexts:
                        grant = (context, tuple(windows))
                        grants = target.setdefault(command, [])
                        if grant not in grants:
                            grants.append(grant)
    return dict(sorted(granted.items())), dict(sorted(denied.items()))


def cpp_string(text):
    return json.dumps(text)  # a JSON string of ASCII text is a valid C++ string literal


def cpp_list(items):
    return "{" + ", ".join(cpp_string(i) for i in items) + "}"


def emit(manifests, granted, denied):
    out = [
        "// Generated by gen_access_table.py from the capability files. Do not edit.",
        '#include "context/permissions_data.hpp"',
        "",
        '#include "context/permissions.hpp"',
        "",
        "namespace pelliward {",
        "",
    ]
    remote_urls = sorted({ctx[1] for g in (granted, denied) for gs in g.values()
                          for ctx, _ in gs if ctx != "local"})
    for url in remote_urls:
        out.append(f"static_assert(kRemoteOriginPatternText == {cpp_string(url)},")
        out.append('              "a capability names a remote origin other than the production app");')
    out += ["", "PermissionCatalog generated_permission_catalog() {", "  return PermissionCatalog{{"]
    for key, entries in manifests.items():
        out.append(f"      {{{cpp_string(key)},")
        out.append("       {")
        for identifier, (allow, deny) in entries.items():
            out.append(f"           {{{cpp_string(identifier)}, {cpp_list(allow)}, {cpp_list(deny)}}},")
        out.append("       }},")
    out += ["  }};", "}", ""]
    out += ["std::vector<ResolvedGrant> generated_grants() {", "  return {"]
    for denial, table in ((False, granted), (True, denied)):
        for command, grants in table.items():
            for context, windows in grants:
                remote = "" if context == "local" else context[1]
                out.append(f"      {{{cpp_string(command)}, {'true' if denial else 'false'}, "
                           f"{cpp_string(remote)}, {cpp_list(windows)}}},")
    out += ["  };", "}", "", "}  // namespace pelliward", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    output, paths = argv[1], argv[2:]
    try:
        manifests = catalogue()
        granted, denied = resolve(paths, manifests)
    except (ConfigError, OSError, ValueError) as error:
        print(f"gen_access_table: {error}", file=sys.stderr)
        return 1
    text = emit(manifests, granted, denied)
    target = pathlib.Path(output)
    if not target.exists() or target.read_text() != text:
        target.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
