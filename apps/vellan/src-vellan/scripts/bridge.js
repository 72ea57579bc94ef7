
// The page half of the native bridge. Injected at document start into every
// top-level document of the main window; acts only on the production app
// origin. Everything lives inside this one function: the page sees only
// window.pelliwardNative and the ready event.
(function () {
  "use strict";

  var allowedOrigin = "__PELLIWARD_APP_ORIGIN__";
  var allowedAuthCallback = "__PELLIWARD_AUTH_CALLBACK__";
  var allowedEnvironment = "__PELLIWARD_ENVIRONMENT__";
  // Must equal the label the native verifier puts in front of every proof.
  var proofDomainTag = "pelliward-bridge-v2";

  // The shell's page-side IPC object. Its global name lives only here.
  function findIpcObject() {
    return window.__VELLAN_IPC__;
  }

  // Guards: any failure (or a throw while testing) leaves no trace at all.
  var ipcObject;
  var cryptoSubtle;
  try {
    if (window.top !== window) return;
    if (window.location.origin !== allowedOrigin) return;
    if ("pelliwardNative" in window) return;
    ipcObject = findIpcObject();
    if (!ipcObject || typeof ipcObject.invoke !== "function") return;
    cryptoSubtle = window.crypto && window.crypto.subtle;
    if (!cryptoSubtle) return;
    if (typeof cryptoSubtle.importKey !== "function") return;
    if (typeof cryptoSubtle.sign !== "function") return;
  } catch (ignored) {
    return;
  }

  // Captured now, before any page script runs, so that the page cannot swap
  // what the bridge relies on later.
  var reflectApply = Reflect.apply;
  var arrayIsArray = Array.isArray;
  var jsonStringify = JSON.stringify.bind(JSON);
  var numberIsInteger = Number.isInteger;
  var numberIsSafeInteger = Number.isSafeInteger;
  var parseBigInt = BigInt;
  var objectCreate = Object.create;
  var objectDefineProperty = Object.defineProperty;
  var objectFreeze = Object.freeze;
  var objectKeys = Object.keys;
  var promiseReject = Promise.reject.bind(Promise);
  var promiseResolve = Promise.resolve.bind(Promise);
  var safePromise = Promise;
  var NativeTextEncoder = TextEncoder;
  var NativeUint8Array = Uint8Array;
  var subtle = cryptoSubtle;
  var importKey = subtle.importKey.bind(subtle);
  var sign = subtle.sign.bind(subtle);
  var textEncoder = new NativeTextEncoder();
  var encodeUtf8 = textEncoder.encode.bind(textEncoder);
  var scheduleTimeout = window.setTimeout;
  var cancelTimeout = window.clearTimeout;
  var addWindowListener = window.addEventListener;
  var removeWindowListener = window.removeEventListener;
  var dispatchWindowEvent = window.dispatchEvent;
  var nativeInvoke = ipcObject.invoke;
  var NativeCustomEvent = window.CustomEvent;
  var regExpTest = RegExp.prototype.test;

  var secretBytes = new NativeUint8Array(__PELLIWARD_SECRET_BYTES__);
  var clearSecretBytes = NativeUint8Array.prototype.fill.bind(secretBytes, 0);

  var commandTimeoutMs = 10000;
  var activationRetentionMs = 10 * 60 * 1000;
  var activationCacheCapacity = 64;
  var activationBufferCapacity = 32;
  var activationEvent = "pelliward://activation";
  var readyEvent = "pelliward:native-ready";
  var protocolVersion = objectFreeze({
    major: __PELLIWARD_PROTOCOL_MAJOR__,
    minor: __PELLIWARD_PROTOCOL_MINOR__
  });
  var hexAlphabet = "0123456789abcdef";
  var longestEmbeddedOrigin = 261;
  var mostEmbeddedOrigins = 16;
  var fallbackCorrelationId = "00000000-0000-4000-8000-000000000000";

  var uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  var lowercaseHex64Pattern = /^[0-9a-f]{64}$/;
  var challengePattern = /^[A-Za-z0-9_-]{43}$/;
  var opaqueIdentifierPattern = /^[A-Za-z0-9_-]{1,128}$/;
  var unsafeNotificationTextPattern = /[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]/u;
  var signedDecimalPattern = /^-?[0-9]+$/;
  var safePathPattern = /^\/(?!\/)[^#\0]*$/;
  var embeddedOriginPattern = /^https:\/\/(?:\*\.)?[a-z0-9-]+(?:\.[a-z0-9-]+)+$/;

  var isUuid = regExpTest.bind(uuidPattern);
  var isLowercaseHex64 = regExpTest.bind(lowercaseHex64Pattern);
  var isChallenge = regExpTest.bind(challengePattern);
  var isOpaqueIdentifier = regExpTest.bind(opaqueIdentifierPattern);
  var isSignedDecimalText = regExpTest.bind(signedDecimalPattern);
  var isSafePathText = regExpTest.bind(safePathPattern);
  var isEmbeddedOrigin = regExpTest.bind(embeddedOriginPattern);

  var nativeErrorCodes = [
    "INVALID_ARGUMENT",
    "UNAUTHORIZED_ORIGIN",
    "INVALID_PROOF",
    "PROTOCOL_MISMATCH",
    "UNSUPPORTED",
    "REPLAYED",
    "TIMEOUT",
    "ROTATION_REQUIRED",
    "INSTALLATION_STATE_UNKNOWN",
    "INTERNAL"
  ];
  var nativeMessages = [
    "The request is invalid.",
    "This origin is not authorized.",
    "The native bridge proof is invalid.",
    "The native bridge protocol is incompatible.",
    "This operation is not supported.",
    "This request has already been processed.",
    "The native operation timed out.",
    "The notification token changed; rotate this installation.",
    "The installation state is uncertain; keep the current session.",
    "The native operation failed."
  ];
  var capabilityNames = [
    "externalUrl",
    "activations",
    "installation",
    "notificationPermission",
    "remoteNotificationRegistration",
    "notificationPresentation",
    "badge",
    "share",
    "fileSelection",
    "download",
    "lifecycle",
    "networkState",
    "desktopWindow"
  ];
  var notificationTargetMembers = [
    "kind",
    "eventId",
    "workspaceId",
    "connectedAccountId",
    "chatId",
    "messageId",
    "ticketId",
    "reminderId"
  ];

  var negotiatedMinor = 0;

  function noop() {}

  function nativeMessage(code) {
    for (var i = 0; i < nativeErrorCodes.length; i += 1) {
      if (nativeErrorCodes[i] === code) return nativeMessages[i];
    }
    return undefined;
  }

  // ---- local errors ---------------------------------------------------------

  function correlationId() {
    try {
      var pageCrypto = window.crypto;
      if (pageCrypto && typeof pageCrypto.randomUUID === "function") {
        return pageCrypto.randomUUID();
      }
    } catch (ignored) {
      // fall through to the fixed id
    }
    return fallbackCorrelationId;
  }

  function nativeError(code) {
    var message = "The native request failed.";
    if (code === "TIMEOUT") message = "The native request timed out.";
    if (code === "INVALID_ARGUMENT") message = "The request is invalid.";
    return objectFreeze({
      code: code,
      message: message,
      retryable: code === "TIMEOUT",
      correlationId: correlationId()
    });
  }

  // ---- value tests ----------------------------------------------------------

  function isObject(value) {
    return value !== null && typeof value === "object" && !arrayIsArray(value);
  }

  function isString(value) {
    return typeof value === "string";
  }

  function hasExactKeys(value, names) {
    var keys = objectKeys(value);
    if (keys.length !== names.length) return false;
    for (var i = 0; i < keys.length; i += 1) {
      if (names.indexOf(keys[i]) < 0) return false;
    }
    return true;
  }

  function copyArray(value, accepts) {
    if (!arrayIsArray(value)) throw nativeError("INVALID_ARGUMENT");
    var length = value.length;
    var copy = [];
    for (var i = 0; i < length; i += 1) {
      var element = value[i];
      if (!accepts(element)) throw nativeError("INVALID_ARGUMENT");
      copy.push(element);
    }
    return copy;
  }

  function oneOf(value, choices) {
    for (var i = 0; i < choices.length; i += 1) {
      if (value === choices[i]) return true;
    }
    return false;
  }

  function isU16(value) {
    return numberIsInteger(value) && value >= 0 && value <= 65535;
  }

  function isBoundedString(value, max) {
    return isString(value) && value.length > 0 && encodeUtf8(value).length <= max;
  }

  function isNotificationText(value, max) {
    return (
      isString(value) &&
      value.length >= 1 &&
      value.length <= max &&
      value.trim().length > 0 &&
      !unsafeNotificationTextPattern.test(value)
    );
  }

  function validateSignedDecimal(value) {
    if (!isString(value) || value.length < 1 || value.length > 20) return false;
    if (!isSignedDecimalText(value)) return false;
    var number = parseBigInt(value);
    return number >= parseBigInt("-9223372036854775808") && number <= parseBigInt("9223372036854775807");
  }

  function uuidText(value) {
    return isString(value) && isUuid(value);
  }

  function opaqueText(value) {
    return isString(value) && isOpaqueIdentifier(value);
  }

  // ---- request snapshots ----------------------------------------------------

  function requireThat(condition) {
    if (!condition) throw nativeError("INVALID_ARGUMENT");
  }

  function finishSnapshot(requestId, prepared) {
    var serialized;
    try {
      serialized = jsonStringify(prepared);
    } catch (ignored) {
      throw nativeError("INVALID_ARGUMENT");
    }
    requireThat(isString(serialized));
    return objectFreeze({ requestId: requestId, serialized: serialized });
  }

  // Any failure while reading the page's request, a throwing getter included,
  // is the page's fault: INVALID_ARGUMENT.
  function guardedSnapshot(take) {
    return function (request) {
      try {
        return take(request);
      } catch (ignored) {
        throw nativeError("INVALID_ARGUMENT");
      }
    };
  }

  var snapshotHandshake = guardedSnapshot(function (request) {
    requireThat(isObject(request));
    requireThat(
      hasExactKeys(request, ["requestId", "webRevision", "supportedProtocolMajors", "knownContractFingerprints"])
    );
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(isString(prepared.requestId));
    prepared.webRevision = request.webRevision;
    requireThat(isString(prepared.webRevision));
    prepared.supportedProtocolMajors = copyArray(request.supportedProtocolMajors, numberIsInteger);
    prepared.knownContractFingerprints = copyArray(request.knownContractFingerprints, isString);
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotOpenExternal = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId", "url"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(isString(prepared.requestId));
    prepared.url = request.url;
    requireThat(isString(prepared.url));
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotDrain = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId", "acknowledgeActivationIds"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(isString(prepared.requestId));
    var ids = copyArray(request.acknowledgeActivationIds, uuidText);
    requireThat(ids.length <= activationBufferCapacity);
    for (var i = 0; i < ids.length; i += 1) {
      requireThat(ids.indexOf(ids[i]) === i);
    }
    prepared.acknowledgeActivationIds = ids;
    var snapshot = finishSnapshot(prepared.requestId, prepared);
    return objectFreeze({
      requestId: snapshot.requestId,
      serialized: snapshot.serialized,
      acknowledgeActivationIds: objectFreeze(ids.slice())
    });
  });

  function isWorkspaceId(value) {
    return isBoundedString(value, 100) && isOpaqueIdentifier(value);
  }

  var snapshotPrepareRemoteNotifications = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId", "userId", "workspaceId"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    prepared.userId = request.userId;
    requireThat(uuidText(prepared.userId));
    prepared.workspaceId = request.workspaceId;
    requireThat(isWorkspaceId(prepared.workspaceId));
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotExchangeInstallation = guardedSnapshot(function (request) {
    var six = ["requestId", "userId", "workspaceId", "challenge", "action", "environment"];
    requireThat(isObject(request));
    var withId = hasExactKeys(request, six.concat(["installationId"]));
    requireThat(withId || hasExactKeys(request, six));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    prepared.userId = request.userId;
    requireThat(uuidText(prepared.userId));
    prepared.workspaceId = request.workspaceId;
    requireThat(isWorkspaceId(prepared.workspaceId));
    prepared.challenge = request.challenge;
    requireThat(isString(prepared.challenge) && isChallenge(prepared.challenge));
    prepared.action = request.action;
    requireThat(oneOf(prepared.action, ["register", "rotate"]));
    prepared.environment = request.environment;
    requireThat(oneOf(prepared.environment, ["sandbox", "production"]));
    // An installation id belongs to a rotation and only to a rotation.
    requireThat(withId === (prepared.action === "rotate"));
    if (withId) {
      prepared.installationId = request.installationId;
      requireThat(uuidText(prepared.installationId));
    }
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotRevokeInstallation = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId", "userId"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    prepared.userId = request.userId;
    requireThat(uuidText(prepared.userId));
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotRevokeStoredInstallation = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotPresentDesktopNotification = guardedSnapshot(function (request) {
    var three = ["requestId", "eventId", "workspaceId"];
    requireThat(isObject(request));
    var withText = hasExactKeys(request, three.concat(["title", "body"]));
    requireThat(withText || hasExactKeys(request, three));
    // Title and body arrived with minor 4 of the page protocol.
    requireThat(!withText || negotiatedMinor >= 4);
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    prepared.eventId = request.eventId;
    requireThat(opaqueText(prepared.eventId));
    prepared.workspaceId = request.workspaceId;
    requireThat(opaqueText(prepared.workspaceId));
    if (withText) {
      prepared.title = request.title;
      requireThat(isNotificationText(prepared.title, 160));
      prepared.body = request.body;
      requireThat(isNotificationText(prepared.body, 240));
    }
    return finishSnapshot(prepared.requestId, prepared);
  });

  var snapshotDeclareEmbeddedOrigins = guardedSnapshot(function (request) {
    requireThat(isObject(request) && hasExactKeys(request, ["requestId", "origins"]));
    var prepared = objectCreate(null);
    prepared.requestId = request.requestId;
    requireThat(uuidText(prepared.requestId));
    prepared.origins = copyArray(request.origins, function (origin) {
      return isString(origin) && origin.length <= longestEmbeddedOrigin && isEmbeddedOrigin(origin);
    });
    requireThat(prepared.origins.length <= mostEmbeddedOrigins);
    return finishSnapshot(prepared.requestId, prepared);
  });

  // ---- the key and the proof ------------------------------------------------

  var proofKeyReady;
  function dropSecret() {
    clearSecretBytes();
    secretBytes = null;
  }
  try {
    proofKeyReady = promiseResolve(
      importKey("raw", secretBytes, { name: "HMAC", hash: "SHA-256" }, false, ["sign"])
    ).then(
      function (key) {
        dropSecret();
        return key;
      },
      function () {
        dropSecret();
        throw nativeError("INTERNAL");
      }
    );
  } catch (ignored) {
    dropSecret();
    proofKeyReady = promiseReject(nativeError("INTERNAL"));
  }
  proofKeyReady.then(undefined, noop);

  function toHex(buffer) {
    var bytes = new NativeUint8Array(buffer);
    var text = "";
    for (var i = 0; i < bytes.length; i += 1) {
      text += hexAlphabet[bytes[i] >> 4] + hexAlphabet[bytes[i] & 15];
    }
    return text;
  }

  function proofFor(command, snapshot) {
    return proofKeyReady
      .then(function (key) {
        var message = encodeUtf8(proofDomainTag + "\u0000" + command + "\u0000" + snapshot.serialized);
        return sign("HMAC", key, message);
      })
      .then(toHex);
  }

  // ---- the timed call -------------------------------------------------------

  function commandTimeoutFor(command) {
    if (command === "native_prepare_remote_notifications") return 90000;
    if (
      command === "native_exchange_installation" ||
      command === "native_revoke_installation" ||
      command === "native_revoke_stored_installation"
    ) {
      return 20000;
    }
    return commandTimeoutMs;
  }

  function invokeWithTimeout(command, snapshot) {
    return new safePromise(function (resolve, reject) {
      var settled = false;
      // The timer covers the proof as well as the call.
      var timer = scheduleTimeout(function () {
        if (settled) return;
        settled = true;
        reject(nativeError("TIMEOUT"));
      }, commandTimeoutFor(command));
      proofFor(command, snapshot)
        .then(function (nonce) {
          if (settled) return undefined;
          var proof = objectCreate(null);
          proof.nonce = nonce;
          var args = objectCreate(null);
          args.request = snapshot.serialized;
          args.proof = proof;
          return nativeInvoke(command, args);
        })
        .then(
          function (answer) {
            if (settled) return;
            settled = true;
            cancelTimeout(timer);
            resolve(answer);
          },
          function () {
            if (settled) return;
            settled = true;
            cancelTimeout(timer);
            reject(nativeError("INTERNAL"));
          }
        );
    });
  }

  // ---- answer checks --------------------------------------------------------

  var invalid = objectFreeze({});

  function isCapabilities(value) {
    if (!isObject(value) || !hasExactKeys(value, capabilityNames)) return false;
    for (var i = 0; i < capabilityNames.length; i += 1) {
      var capability = value[capabilityNames[i]];
      if (!isObject(capability) || !hasExactKeys(capability, ["state", "version"])) return false;
      if (!oneOf(capability.state, ["available", "unavailable", "requiresUpgrade"])) return false;
      if (!isU16(capability.version)) return false;
    }
    return true;
  }

  function isVersionRecord(value) {
    return isObject(value) && hasExactKeys(value, ["major", "minor"]) && isU16(value.major) && isU16(value.minor);
  }

  function isReadyHandshake(value) {
    if (
      !hasExactKeys(value, [
        "kind",
        "requestId",
        "protocolVersion",
        "contractFingerprint",
        "platform",
        "environment",
        "appVersion",
        "buildNumber",
        "appUrl",
        "authCallbackUrl",
        "debug",
        "capabilities"
      ])
    ) {
      return false;
    }
    var version = value.protocolVersion;
    if (!isVersionRecord(version)) return false;
    if (version.major !== 2 || !oneOf(version.minor, [0, 1, 2, 3, 4, 5])) return false;
    var fingerprint = value.contractFingerprint;
    return (
      isString(fingerprint) &&
      isLowercaseHex64(fingerprint) &&
      oneOf(value.platform, ["android", "ios", "macos", "windows", "linux"]) &&
      value.environment === allowedEnvironment &&
      value.appUrl === allowedOrigin &&
      value.authCallbackUrl === allowedAuthCallback &&
      isBoundedString(value.appVersion, 128) &&
      isBoundedString(value.buildNumber, 128) &&
      typeof value.debug === "boolean" &&
      isCapabilities(value.capabilities)
    );
  }

  function isUpgradeRequiredHandshake(value) {
    return (
      hasExactKeys(value, [
        "kind",
        "requestId",
        "nativeProtocolVersion",
        "minimumWebProtocolMajor",
        "safeAction"
      ]) &&
      isVersionRecord(value.nativeProtocolVersion) &&
      isU16(value.minimumWebProtocolMajor) &&
      oneOf(value.safeAction, ["upgradeNativeApp", "useBrowser"])
    );
  }

  function checkHandshakeValue(value, snapshot) {
    if (!isObject(value) || value.requestId !== snapshot.requestId) return invalid;
    var kind = value.kind;
    if (kind === "ready") return isReadyHandshake(value) ? value : invalid;
    if (kind === "upgradeRequired") return isUpgradeRequiredHandshake(value) ? value : invalid;
    return invalid;
  }

  function validateActivationTarget(kind, target) {
    if (!isObject(target)) return false;
    if (kind === "deepLink") {
      if (!hasExactKeys(target, ["kind", "path"]) || target.kind !== "path") return false;
      var path = target.path;
      return isBoundedString(path, 4096) && isSafePathText(path);
    }
    var keys = objectKeys(target);
    if (keys.length < 3 || keys.length > 8) return false;
    for (var i = 0; i < keys.length; i += 1) {
      if (notificationTargetMembers.indexOf(keys[i]) < 0) return false;
    }
    if (target.kind !== "notification") return false;
    if (!opaqueText(target.eventId) || !opaqueText(target.workspaceId)) return false;
    var opaqueOptional = ["connectedAccountId", "ticketId", "reminderId"];
    for (var j = 0; j < opaqueOptional.length; j += 1) {
      if (keys.indexOf(opaqueOptional[j]) >= 0 && !opaqueText(target[opaqueOptional[j]])) return false;
    }
    var decimalOptional = ["chatId", "messageId"];
    for (var k = 0; k < decimalOptional.length; k += 1) {
      if (keys.indexOf(decimalOptional[k]) >= 0 && !validateSignedDecimal(target[decimalOptional[k]])) {
        return false;
      }
    }
    return true;
  }

  function validateActivation(activation) {
    if (!isObject(activation)) return false;
    if (!hasExactKeys(activation, ["activationId", "kind", "receivedAtUnixMs", "target"])) return false;
    var kind = activation.kind;
    var receivedAt = activation.receivedAtUnixMs;
    return (
      uuidText(activation.activationId) &&
      oneOf(kind, ["deepLink", "notification"]) &&
      numberIsSafeInteger(receivedAt) &&
      receivedAt >= 0 &&
      validateActivationTarget(kind, activation.target)
    );
  }

  function checkDrainValue(value) {
    if (!arrayIsArray(value)) return invalid;
    var length = value.length;
    if (length > activationBufferCapacity) return invalid;
    var copy = [];
    for (var i = 0; i < length; i += 1) {
      var activation = value[i];
      if (!validateActivation(activation)) return invalid;
      copy.push(activation);
    }
    return copy;
  }

  function checkSuccessValue(command, value, snapshot) {
    switch (command) {
      case "native_handshake":
        return checkHandshakeValue(value, snapshot);
      case "native_open_external":
      case "native_present_desktop_notification":
      case "native_declare_embedded_origins":
        return value === null ? null : invalid;
      case "native_drain_activations":
        return checkDrainValue(value);
      case "native_prepare_remote_notifications":
        if (!isObject(value) || value.ready !== true) return invalid;
        if (hasExactKeys(value, ["ready"])) return value;
        return hasExactKeys(value, ["ready", "installationId"]) && uuidText(value.installationId) ? value : invalid;
      case "native_exchange_installation":
        return isObject(value) &&
          hasExactKeys(value, ["installationId", "registered"]) &&
          uuidText(value.installationId) &&
          value.registered === true
          ? value
          : invalid;
      case "native_revoke_installation":
        if (!isObject(value)) return invalid;
        if (hasExactKeys(value, ["status"])) return value.status === "absent" ? value : invalid;
        return hasExactKeys(value, ["status", "installationId"]) &&
          value.status === "revoked" &&
          uuidText(value.installationId)
          ? value
          : invalid;
      case "native_revoke_stored_installation":
        return isObject(value) && hasExactKeys(value, ["status"]) && value.status === "revoked" ? value : invalid;
      default:
        return invalid;
    }
  }

  function checkFailureError(error) {
    if (!isObject(error) || !hasExactKeys(error, ["code", "message", "retryable", "correlationId"])) return invalid;
    var code = error.code;
    var message = error.message;
    var retryable = error.retryable;
    var id = error.correlationId;
    if (!oneOf(code, nativeErrorCodes) || message !== nativeMessage(code)) return invalid;
    if (typeof retryable !== "boolean" || !uuidText(id)) return invalid;
    return { code: code, message: message, retryable: retryable, correlationId: id };
  }

  function checkAnswer(command, answer, snapshot) {
    if (!isObject(answer) || answer.requestId !== snapshot.requestId) return invalid;
    var status = answer.status;
    if (status === "success") {
      if (!hasExactKeys(answer, ["status", "requestId", "value"])) return invalid;
      var value = checkSuccessValue(command, answer.value, snapshot);
      if (value === invalid) return invalid;
      return { status: "success", requestId: snapshot.requestId, value: value };
    }
    if (status === "failure") {
      if (!hasExactKeys(answer, ["status", "requestId", "error"])) return invalid;
      var error = checkFailureError(answer.error);
      if (error === invalid) return invalid;
      return { status: "failure", requestId: snapshot.requestId, error: error };
    }
    return invalid;
  }

  function validateResponse(command, answer, snapshot) {
    var envelope = invalid;
    try {
      envelope = checkAnswer(command, answer, snapshot);
    } catch (ignored) {
      envelope = invalid;
    }
    if (envelope === invalid) throw nativeError("INTERNAL");
    return envelope;
  }

  function invokeCommand(command, snapshot) {
    return invokeWithTimeout(command, snapshot).then(function (answer) {
      return validateResponse(command, answer, snapshot);
    });
  }

  // ---- activations ----------------------------------------------------------

  var subscribers = new Set();
  var bufferedActivations = [];
  var bufferedActivationIds = new Set();
  var seenActivations = new Map();
  var pendingAcknowledgementIds = new Set();
  var drainTail = promiseResolve();
  var wakeDrainActive = false;
  var wakeDrainPending = false;
  var listenerTornDown = false;

  // Drains reach the native side strictly one after another.
  function enqueueDrain(operation) {
    var run = function () {
      return operation();
    };
    var outcome = drainTail.then(run, run);
    drainTail = outcome.then(noop, noop);
    return outcome;
  }

  function pruneSeenActivations(now) {
    seenActivations.forEach(function (firstSeen, id) {
      if (now - firstSeen >= activationRetentionMs) seenActivations.delete(id);
    });
  }

  function wasActivationSeen(activation) {
    if (!isObject(activation)) return true;
    var id = activation.activationId;
    if (!isString(id) || id.length === 0) return true;
    pruneSeenActivations(Date.now());
    if (!seenActivations.has(id)) return false;
    var firstSeen = seenActivations.get(id);
    seenActivations.delete(id);
    seenActivations.set(id, firstSeen);
    return true;
  }

  function rememberActivationId(id) {
    var now = Date.now();
    pruneSeenActivations(now);
    while (seenActivations.size >= activationCacheCapacity) {
      seenActivations.delete(seenActivations.keys().next().value);
    }
    seenActivations.set(id, now);
  }

  function releaseAcknowledged(ids) {
    for (var i = 0; i < ids.length; i += 1) {
      pendingAcknowledgementIds.delete(ids[i]);
      seenActivations.delete(ids[i]);
    }
  }

  function dedupeDrainResult(envelope) {
    if (envelope.status !== "success" || !arrayIsArray(envelope.value)) return envelope;
    var kept = [];
    for (var i = 0; i < envelope.value.length; i += 1) {
      var activation = envelope.value[i];
      if (wasActivationSeen(activation) || bufferedActivationIds.has(activation.activationId)) continue;
      rememberActivationId(activation.activationId);
      kept.push(activation);
    }
    return { status: envelope.status, requestId: envelope.requestId, value: kept };
  }

  function bufferActivation(activation) {
    if (bufferedActivations.length >= activationBufferCapacity) {
      var dropped = bufferedActivations.shift();
      bufferedActivationIds.delete(dropped.activationId);
    }
    bufferedActivations.push(activation);
    bufferedActivationIds.add(activation.activationId);
  }

  function callListener(listener, activation) {
    try {
      reflectApply(listener, undefined, [activation]);
      return true;
    } catch (ignored) {
      return false;
    }
  }

  function exposeActivation(activation) {
    if (wasActivationSeen(activation)) return false;
    var id = activation.activationId;
    if (subscribers.size === 0) {
      if (!bufferedActivationIds.has(id)) bufferActivation(activation);
      return false;
    }
    var registrations = [];
    subscribers.forEach(function (registration) {
      registrations.push(registration);
    });
    var delivered = false;
    for (var i = 0; i < registrations.length; i += 1) {
      if (callListener(registrations[i].listener, activation)) delivered = true;
    }
    // When every listener failed the id stays unacknowledged, so the native
    // side hands the activation over again in the next drain.
    if (!delivered) return false;
    rememberActivationId(id);
    pendingAcknowledgementIds.add(id);
    return true;
  }

  function wakeDrainOperation() {
    if (listenerTornDown) return undefined;
    var ids = [];
    pendingAcknowledgementIds.forEach(function (id) {
      if (ids.length < activationBufferCapacity) ids.push(id);
    });
    var snapshot = snapshotDrain({ requestId: correlationId(), acknowledgeActivationIds: ids });
    return invokeCommand("native_drain_activations", snapshot).then(function (envelope) {
      if (listenerTornDown || envelope.status !== "success") return;
      var handed = false;
      for (var i = 0; i < envelope.value.length; i += 1) {
        if (exposeActivation(envelope.value[i])) handed = true;
      }
      releaseAcknowledged(snapshot.acknowledgeActivationIds);
      if (handed) startWakeDrain();
    });
  }

  function finishWakeDrain() {
    wakeDrainActive = false;
    if (listenerTornDown) {
      wakeDrainPending = false;
      return;
    }
    if (wakeDrainPending) {
      wakeDrainPending = false;
      startWakeDrain();
    }
  }

  function startWakeDrain() {
    if (listenerTornDown) return;
    if (wakeDrainActive) {
      wakeDrainPending = true;
      return;
    }
    wakeDrainActive = true;
    enqueueDrain(wakeDrainOperation).then(finishWakeDrain, finishWakeDrain);
  }

  // The DOM event is only a cue; its payload is never read.
  function activationWake() {
    startWakeDrain();
  }

  function pageHide() {
    if (listenerTornDown) return;
    listenerTornDown = true;
    wakeDrainPending = false;
    bufferedActivations = [];
    bufferedActivationIds.clear();
    pendingAcknowledgementIds.clear();
    subscribers.clear();
    try {
      reflectApply(removeWindowListener, window, [activationEvent, activationWake]);
      reflectApply(removeWindowListener, window, ["pagehide", pageHide]);
    } catch (ignored) {
      // the document is leaving; nothing survives into the next one
    }
  }

  // Settles once the document has been parsed. The listener is on the window, in the capture
  // phase and added before any page script, so no page listener can stop it.
  var documentParsed = new safePromise(function (resolve) {
    try {
      if (window.document.readyState !== "loading") {
        resolve();
        return;
      }
      reflectApply(addWindowListener, window, ["DOMContentLoaded", resolve, { capture: true, once: true }]);
    } catch (ignored) {
      resolve();
    }
  });

  var listenerReady;
  (function installListeners() {
    var activationAdded = false;
    try {
      reflectApply(addWindowListener, window, [activationEvent, activationWake]);
      activationAdded = true;
      reflectApply(addWindowListener, window, ["pagehide", pageHide, { once: true }]);
      listenerReady = promiseResolve();
    } catch (ignored) {
      if (activationAdded) {
        try {
          reflectApply(removeWindowListener, window, [activationEvent, activationWake]);
        } catch (alsoIgnored) {
          // nothing more to undo
        }
      }
      listenerReady = promiseReject(nativeError("INTERNAL"));
    }
  })();
  listenerReady.then(undefined, noop);

  var bridgeReady = listenerReady
    .then(function () {
      return proofKeyReady;
    })
    .then(noop);
  bridgeReady.then(undefined, noop);

  // ---- the public methods ---------------------------------------------------

  function handshake(request) {
    var snapshot;
    try {
      snapshot = snapshotHandshake(request);
    } catch (error) {
      return promiseReject(error);
    }
    return bridgeReady
      .then(function () {
        return invokeCommand("native_handshake", snapshot);
      })
      .then(function (envelope) {
        var value = envelope.value;
        if (envelope.status === "success" && isObject(value) && value.requestId === snapshot.requestId) {
          negotiatedMinor = value.kind === "ready" ? value.protocolVersion.minor : 0;
          return value;
        }
        if (envelope.status === "failure") throw nativeError(envelope.error.code);
        throw nativeError("INTERNAL");
      });
  }

  function bridgeMethod(command, minimumMinor, takeSnapshot) {
    return function (request) {
      if (negotiatedMinor < minimumMinor) return promiseReject(nativeError("PROTOCOL_MISMATCH"));
      var snapshot;
      try {
        snapshot = takeSnapshot(request);
      } catch (error) {
        return promiseReject(error);
      }
      return invokeCommand(command, snapshot);
    };
  }

  function drainActivations(request) {
    var snapshot;
    try {
      snapshot = snapshotDrain(request);
    } catch (error) {
      return promiseReject(error);
    }
    return enqueueDrain(function () {
      return invokeCommand("native_drain_activations", snapshot).then(function (envelope) {
        // Deduplicate first: an acknowledged id that this answer still
        // returns must stay suppressed.
        var result = dedupeDrainResult(envelope);
        if (envelope.status === "success") releaseAcknowledged(snapshot.acknowledgeActivationIds);
        return result;
      });
    });
  }

  function onActivation(listener) {
    if (typeof listener !== "function") throw nativeError("INVALID_ARGUMENT");
    var registration = objectFreeze({ listener: listener });
    subscribers.add(registration);
    var waiting = bufferedActivations;
    bufferedActivations = [];
    for (var i = 0; i < waiting.length; i += 1) {
      var activation = waiting[i];
      bufferedActivationIds.delete(activation.activationId);
      if (callListener(listener, activation)) {
        rememberActivationId(activation.activationId);
        pendingAcknowledgementIds.add(activation.activationId);
      } else if (bufferedActivations.length < activationBufferCapacity) {
        bufferedActivations.push(activation);
        bufferedActivationIds.add(activation.activationId);
      }
    }
    if (pendingAcknowledgementIds.size > 0) startWakeDrain();
    var subscribed = true;
    return function unsubscribe() {
      if (!subscribed) return;
      subscribed = false;
      subscribers.delete(registration);
    };
  }

  var pelliwardNative = objectFreeze({
    isNative: true,
    bridgeVersion: __PELLIWARD_PROTOCOL_MAJOR__,
    protocolVersion: protocolVersion,
    handshake: handshake,
    openExternal: bridgeMethod("native_open_external", 0, snapshotOpenExternal),
    drainActivations: drainActivations,
    prepareRemoteNotifications: bridgeMethod(
      "native_prepare_remote_notifications",
      1,
      snapshotPrepareRemoteNotifications
    ),
    exchangeInstallation: bridgeMethod("native_exchange_installation", 1, snapshotExchangeInstallation),
    revokeInstallation: bridgeMethod("native_revoke_installation", 1, snapshotRevokeInstallation),
    revokeStoredInstallation: bridgeMethod("native_revoke_stored_installation", 2, snapshotRevokeStoredInstallation),
    presentDesktopNotification: bridgeMethod(
      "native_present_desktop_notification",
      3,
      snapshotPresentDesktopNotification
    ),
    declareEmbeddedOrigins: bridgeMethod("native_declare_embedded_origins", 5, snapshotDeclareEmbeddedOrigins),
    onActivation: onActivation
  });

  try {
    objectDefineProperty(window, "pelliwardNative", {
      value: pelliwardNative,
      configurable: false,
      enumerable: false,
      writable: false
    });
  } catch (ignored) {
    return;
  }

  var readyDetail = objectFreeze({
    bridgeVersion: __PELLIWARD_PROTOCOL_MAJOR__,
    protocolVersion: protocolVersion
  });
  function dispatchReady() {
    try {
      reflectApply(dispatchWindowEvent, window, [new NativeCustomEvent(readyEvent, { detail: readyDetail })]);
    } catch (ignored) {
      // a page that broke event dispatch simply gets no ready event
    }
  }
  // The key import settles while the document is still being parsed, before the page has any
  // script that could listen; so the event waits for DOMContentLoaded, which comes after the
  // deferred and module scripts have run.
  bridgeReady.then(function () {
    return documentParsed;
  }).then(dispatchReady, noop);
})();
