// Lets a test drive this page: the page fetches scripts that the test queued for its channel, runs
// each as the body of an async function, and posts the outcome back.
(async () => {
  const channel = location.pathname.startsWith("/desktop/island") ? "island" : "main";
  const post = (path, body) =>
    fetch(path, { method: "POST", body: JSON.stringify(body) }).catch(() => {});
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  await post("/control/hello", {
    channel,
    url: location.href,
    bridge: typeof window.__BRIVET__,
  });
  for (;;) {
    let response;
    try {
      response = await fetch("/control/next?channel=" + channel);
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    if (response.status !== 200) continue;
    const job = await response.json();
    let outcome;
    try {
      outcome = { ok: true, value: await new AsyncFunction(job.script)() };
    } catch (e) {
      outcome = { ok: false, error: e instanceof Error ? String(e.message) : e };
    }
    if (outcome.value === undefined) outcome.value = "undefined";
    await post("/control/result", { id: job.id, ...outcome });
  }
})();
