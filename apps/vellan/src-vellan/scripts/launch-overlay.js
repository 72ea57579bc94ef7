
// Covers the first moments of the web application with the launch screen the
// bootstrap page began, for the launch time still left, then fades it out.
// Injected at document start after the bridge script; acts only on the
// production app origin.
(async function () {
  "use strict";

  var allowedOrigin = "__PELLIWARD_APP_ORIGIN__";
  // Wall-clock instant (Unix milliseconds) at which the launch screen ends.
  // The native side writes it when it moves the window from the bootstrap
  // page to the web application; 0 means there is no launch time to show.
  var launchDeadlineUnixMs = __PELLIWARD_LAUNCH_DEADLINE_MS__;
  // The shortest launch time; a wall clock stepped back must not stretch the
  // cover beyond it.
  var launchMinDurationMs = 1500;
  var fadeMaxMs = 300;
  var overlayId = "pelliward-native-launch";
  var styleId = "pelliward-native-launch-style";
  var svgNamespace = "http://www.w3.org/2000/svg";
  var pageColors = { light: "#f7f8fb", dark: "#07101f" };

  var styleText = [
    "#pelliward-native-launch{",
    "--pelliward-launch-background:#f7f8fb;--pelliward-launch-foreground:#0f172a;",
    "--pelliward-launch-muted:#64748b;--pelliward-launch-accent:#3b82f6;",
    "position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483647;display:grid;place-items:center;",
    "min-width:280px;min-height:0;overflow:hidden;margin:0;padding:0;box-sizing:border-box;",
    "color:var(--pelliward-launch-foreground);background:var(--pelliward-launch-background);",
    'font-family:Inter,ui-sans-serif,system-ui,-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif;',
    "text-align:center}",
    '#pelliward-native-launch[data-theme="dark"]{',
    "--pelliward-launch-background:#07101f;--pelliward-launch-foreground:#f8fafc;",
    "--pelliward-launch-muted:#94a3b8;--pelliward-launch-accent:#3b82f6}",
    '#pelliward-native-launch[data-leaving="true"]{pointer-events:none}',
    "#pelliward-native-launch .pelliward-native-launch-content{position:absolute;top:0;right:0;bottom:0;left:0;",
    "animation:none}",
    "#pelliward-native-launch .pelliward-native-launch-stage{position:absolute;left:50%;top:50%;",
    "width:108px;height:108px;margin:0;transform:translate(-50%,-50%);display:grid;place-items:center}",
    "#pelliward-native-launch .pelliward-native-launch-logo{width:108px;height:108px;filter:none;animation:none}",
    "#pelliward-native-launch .pelliward-native-launch-halo{display:none}",
    "#pelliward-native-launch .pelliward-native-launch-name{position:absolute;top:calc(50% + 70px);left:0;",
    "width:100%;margin:0;font-family:system-ui,-apple-system,sans-serif;font-size:28px;line-height:34px;",
    "font-weight:720;letter-spacing:-0.045em}",
    "#pelliward-native-launch .pelliward-native-launch-status{position:absolute;top:calc(50% + 110px);left:0;",
    "width:100%;margin:0;font-family:system-ui,-apple-system,sans-serif;font-size:14px;line-height:1.4;",
    "color:var(--pelliward-launch-muted)}",
    "#pelliward-native-launch .pelliward-native-launch-dots{position:absolute;top:calc(50% + 142px);left:0;",
    "width:100%;height:10px;display:flex;align-items:center;justify-content:center;gap:6px}",
    "#pelliward-native-launch .pelliward-native-launch-dots span{width:5px;height:5px;border-radius:999px;",
    "background:var(--pelliward-launch-accent);opacity:0.32}",
    "@media (prefers-reduced-motion:no-preference){",
    "#pelliward-native-launch .pelliward-native-launch-dots span{",
    "animation:pelliward-native-dot 1.15s ease-in-out infinite}",
    "#pelliward-native-launch .pelliward-native-launch-dots span:nth-child(2){animation-delay:160ms}",
    "#pelliward-native-launch .pelliward-native-launch-dots span:nth-child(3){animation-delay:320ms}",
    '#pelliward-native-launch[data-leaving="true"]{',
    "animation:pelliward-native-overlay-out var(--launch-fade-duration,300ms) ease-in-out forwards}",
    "}",
    "@keyframes pelliward-native-dot{0%,100%{opacity:0.32;transform:translateY(0)}",
    "50%{opacity:1;transform:translateY(-3px)}}",
    "@keyframes pelliward-native-overlay-out{to{opacity:0}}"
  ].join("\n");

  function readRemaining() {
    return Number(launchDeadlineUnixMs) - Date.now();
  }

  function element(name, attributes, children) {
    var node = document.createElement(name);
    setAttributes(node, attributes);
    appendAll(node, children);
    return node;
  }

  function svgElement(name, attributes, children) {
    var node = document.createElementNS(svgNamespace, name);
    setAttributes(node, attributes);
    appendAll(node, children);
    return node;
  }

  function setAttributes(node, attributes) {
    var names = Object.keys(attributes || {});
    for (var i = 0; i < names.length; i += 1) node.setAttribute(names[i], attributes[names[i]]);
  }

  function appendAll(node, children) {
    for (var i = 0; children && i < children.length; i += 1) node.appendChild(children[i]);
  }

  // The bootstrap page's mark, shape for shape: two overlapping tags, the rear
  // one lighter, each with its eyelet cut out.
  function productMark() {
    function cutout(id, cx, cy) {
      return svgElement("mask", { id: id }, [
        svgElement("rect", { width: "40", height: "40", fill: "#fff" }),
        svgElement("ellipse", { cx: cx, cy: cy, rx: "2.4", ry: "2", fill: "#000" })
      ]);
    }
    function tag(d, maskId, opacity) {
      var attributes = { d: d, fill: "#3B82F6", mask: "url(#" + maskId + ")" };
      if (opacity) attributes["fill-opacity"] = opacity;
      return svgElement("path", attributes);
    }
    return svgElement(
      "svg",
      { class: "pelliward-native-launch-logo", viewBox: "0 0 40 40", fill: "none", "aria-hidden": "true" },
      [
        svgElement("defs", {}, [
          cutout("pelliward-native-rear-cutout", "16", "14"),
          cutout("pelliward-native-front-cutout", "10", "26")
        ]),
        tag("M16 6h19a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H16l-7-8z", "pelliward-native-rear-cutout", ".55"),
        tag("M10 18h19a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H10l-7-8z", "pelliward-native-front-cutout", null)
      ]
    );
  }

  function overlayContent() {
    var dots = element("div", { class: "pelliward-native-launch-dots", "aria-hidden": "true" }, [
      element("span"),
      element("span"),
      element("span")
    ]);
    var name = element("p", { class: "pelliward-native-launch-name" });
    name.textContent = "Pelliward";
    var status = element("p", { class: "pelliward-native-launch-status" });
    status.textContent = "Preparing your workspace";
    var stage = element("div", { class: "pelliward-native-launch-stage", "aria-hidden": "true" }, [
      element("span", { class: "pelliward-native-launch-halo pelliward-native-launch-halo-outer" }),
      element("span", { class: "pelliward-native-launch-halo pelliward-native-launch-halo-inner" }),
      productMark()
    ]);
    return element("div", { class: "pelliward-native-launch-content" }, [stage, name, status, dots]);
  }

  // Every failed precondition, and any throw, ends the run without a trace.
  function show() {
    if (window.top !== window || window.location.origin !== allowedOrigin) return;
    if (!(readRemaining() > 0)) return;
    whenBodyExists(attach);
  }

  // At document start the root element is still empty: the overlay's nodes go
  // after the body, so they wait for it. The parser inserts the body before it
  // runs any script or paints anything of it.
  function whenBodyExists(then) {
    var root = document.documentElement;
    if (!root) return;
    if (document.body || typeof MutationObserver !== "function") {
      then(root);
      return;
    }
    var observer = new MutationObserver(function () {
      if (!document.body) return;
      observer.disconnect();
      guarded(then, root);
    });
    observer.observe(root, { childList: true });
  }

  function attach(root) {
    var remaining = readRemaining();
    if (typeof remaining !== "number" || !isFinite(remaining) || remaining <= 0) return;
    remaining = Math.min(remaining, launchMinDurationMs);

    var reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    var fadeDuration = reducedMotion ? 0 : Math.min(fadeMaxMs, remaining);
    var systemTheme = window.matchMedia("(prefers-color-scheme: dark)");

    if (document.getElementById(overlayId)) return;

    var style = element("style", { id: styleId });
    style.textContent = styleText;
    var overlay = element("div", {
      id: overlayId,
      role: "status",
      "aria-live": "polite",
      "aria-busy": "true",
      "data-theme": "light"
    });

    // The root background is the page's: the overlay changes it only while it
    // is still the value the overlay itself wrote, and puts back only that.
    var previousDocumentBackground = root.style.backgroundColor;
    var overlayBackground = null;
    function rootIsOurs() {
      var current = root.style.backgroundColor;
      return overlayBackground === null ? current === previousDocumentBackground : current === overlayBackground;
    }

    function resolveTheme() {
      return systemTheme.matches ? "dark" : "light";
    }

    function syncTheme() {
      var theme = resolveTheme();
      overlay.setAttribute("data-theme", theme);
      if (!rootIsOurs()) return;
      root.style.backgroundColor = pageColors[theme];
      // As the engine writes it back ("rgb(...)"), to recognise it later.
      overlayBackground = root.style.backgroundColor;
    }

    // Older media-query lists only know addListener; some know neither.
    function listenToTheme(listening) {
      try {
        if (typeof systemTheme.addEventListener === "function") {
          if (listening) systemTheme.addEventListener("change", syncTheme);
          else systemTheme.removeEventListener("change", syncTheme);
        } else if (typeof systemTheme.addListener === "function") {
          if (listening) systemTheme.addListener(syncTheme);
          else systemTheme.removeListener(syncTheme);
        }
      } catch (ignored) {
        // the colours then stay as they were at the start
      }
    }

    syncTheme();
    overlay.style.setProperty("--launch-fade-duration", fadeDuration + "ms");
    overlay.style.opacity = String(fadeDuration === 0 ? 1 : Math.min(1, remaining / fadeMaxMs));
    overlay.appendChild(overlayContent());

    root.appendChild(style);
    root.appendChild(overlay);
    listenToTheme(true);

    function revealApp() {
      if (overlay.getAttribute("data-leaving") === "true") return;
      overlay.setAttribute("data-leaving", "true");
      overlay.setAttribute("aria-busy", "false");
    }

    function cleanup() {
      listenToTheme(false);
      overlay.remove();
      style.remove();
      if (overlayBackground !== null && root.style.backgroundColor === overlayBackground) {
        root.style.backgroundColor = previousDocumentBackground;
      }
    }

    window.setTimeout(revealApp, remaining - fadeDuration);
    window.setTimeout(cleanup, remaining);
  }

  function guarded(fn, argument) {
    try {
      fn(argument);
    } catch (ignored) {
      // the web application shows without a cover
    }
  }

  guarded(show);
})();
