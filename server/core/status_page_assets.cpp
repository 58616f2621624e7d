// The status page's three files. The script builds every row with text nodes only, so that
// no name a workstation sends can become markup; it is plain ES5 for older browsers too.
#include "status_page.h"

namespace orvane {

// The ids are the contract with the script below: it looks each one up and writes to the element
// without testing for null, so an id renamed here alone raises an error inside show, before the
// next poll is scheduled, and the page stops updating. The nine column heads follow the order of
// the addCell calls, and a new column needs both. defer runs the script after the document is
// parsed, when the elements exist. The warnings section starts hidden and appears only once an
// answer carries warnings. The text must not contain a closing parenthesis followed by a double
// quote, which would end the literal.
const std::string_view kStatusPageHtml = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvane-Server status</title>
<link rel="stylesheet" href="/app.css">
<script src="/app.js" defer></script>
</head>
<body>
<header>
<h1>Orvane-Server for TCP/IP</h1>
<p id="state" class="state">Reading the server's status&hellip;</p>
</header>
<section id="warnings" class="warnings" hidden>
<h2>Start-up warnings</h2>
<ul id="warnings-list"></ul>
<p class="note">Correct ORVANESRV.INI and start the server again; the log has the same lines.</p>
</section>
<section>
<h2>Server</h2>
<dl class="facts">
<dt>Version</dt><dd id="version"></dd>
<dt>Started</dt><dd id="started"></dd>
<dt>Uptime</dt><dd id="uptime"></dd>
<dt>Box port</dt><dd id="box-port"></dd>
<dt>Box</dt><dd id="box"></dd>
<dt>Box busy since</dt><dd id="box-busy"></dd>
<dt>Open connections</dt><dd id="open-connections"></dd>
<dt>Requests in the last minute</dt><dd id="requests"></dd>
<dt>Logged-in users</dt><dd id="logged-in"></dd>
</dl>
</section>
<section>
<h2>Refused since the start</h2>
<dl class="facts">
<dt>Logins refused: table or address full (8194)</dt><dd id="refused-table-full"></dd>
<dt>Unknown client index (8197)</dt><dd id="refused-no-client"></dd>
<dt>Another workstation's index (8198)</dt><dd id="refused-not-owner"></dd>
<dt>Connections outside Allow</dt><dd id="refused-connections"></dd>
</dl>
</section>
<section>
<h2>Users</h2>
<table id="users">
<thead><tr><th>Index</th><th>PNo.</th><th>Computer name</th><th>User name</th><th>Login time</th><th>Last access</th><th>Idle</th><th>Failures</th><th>Address</th></tr></thead>
<tbody id="users-body"></tbody>
</table>
<p id="users-more" class="note"></p>
</section>
<section>
<h2>Log</h2>
<ol id="log" class="log"></ol>
</section>
</body>
</html>
)";

// poll asks for the status, show fills the page, and the next poll is set 2000 ms after an answer
// has been handled, so two requests never overlap. A timeout (4000 ms), a status other than 200 or
// unreadable JSON all reach the same branch: the state line turns to failed while the old figures
// stay. show expects every object and array it reads to be present. uptime(93784) gives one day
// and a rest of 7384, shown as "1 d 02:03:04"; below 86400 the day part is left out. With 250
// users logged in and 200 listed, the note says 50 more are not shown.
const std::string_view kStatusPageScript = R"('use strict';
(function () {
  var PERIOD_MS = 2000;

  function byId(id) { return document.getElementById(id); }

  function setText(id, value) { byId(id).textContent = String(value); }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }

  function uptime(seconds) {
    var days = Math.floor(seconds / 86400);
    var rest = seconds % 86400;
    var text = two(Math.floor(rest / 3600)) + ':' + two(Math.floor(rest % 3600 / 60)) + ':' +
        two(rest % 60);
    return days > 0 ? days + ' d ' + text : text;
  }

  function addCell(row, value) {
    var cell = document.createElement('td');
    cell.textContent = String(value);
    row.appendChild(cell);
  }

  // Open connections of MaxConnections, or of the lower cap in force once the system's socket
  // table was full.
  function connections(s) {
    if (s.connection_cap < s.max_connections)
      return s.open_connections + ' of ' + s.connection_cap + ' (lowered from MaxConnections ' +
          s.max_connections + ': the system had no room for more sockets)';
    return s.open_connections + ' of ' + s.max_connections + ' (MaxConnections)';
  }

  function showWarnings(lines) {
    var list = byId('warnings-list');
    clear(list);
    for (var i = 0; i < lines.length; i++) {
      var item = document.createElement('li');
      item.textContent = lines[i];
      list.appendChild(item);
    }
    byId('warnings').hidden = lines.length === 0;
  }

  function show(status) {
    var s = status.server;
    showWarnings(status.warnings);
    setText('version', s.version);
    setText('started', s.started);
    setText('uptime', uptime(s.uptime_seconds));
    setText('box-port', s.box_port);
    setText('box', s.box);
    setText('box-busy', s.box_busy_since === null ? 'not busy' :
            s.box_busy_since + ' (' + s.box_waiting + ' calls waiting)');
    setText('open-connections', connections(s));
    setText('requests', s.requests_last_minute);
    setText('logged-in', s.logged_in + ' of ' + s.max_users);
    setText('refused-table-full', status.refused.table_full);
    setText('refused-no-client', status.refused.no_client);
    setText('refused-not-owner', status.refused.not_owner);
    setText('refused-connections', status.refused.connections);

    var body = byId('users-body');
    clear(body);
    for (var i = 0; i < status.users.length; i++) {
      var u = status.users[i];
      var row = document.createElement('tr');
      addCell(row, u.index);
      addCell(row, u.pno);
      addCell(row, u.computer);
      addCell(row, u.user);
      addCell(row, u.login_time);
      addCell(row, u.last_access);
      addCell(row, uptime(u.idle_seconds));
      addCell(row, u.failures);
      addCell(row, u.address);
      body.appendChild(row);
    }
    var hidden = s.logged_in - status.users.length;
    setText('users-more', hidden > 0 ? hidden + ' more users are not shown.' : '');

    var log = byId('log');
    clear(log);
    for (var j = 0; j < status.log.length; j++) {
      var item = document.createElement('li');
      item.textContent = status.log[j];
      log.appendChild(item);
    }
  }

  function setState(text, failed) {
    var state = byId('state');
    state.textContent = text;
    state.className = failed ? 'state failed' : 'state';
  }

  function poll() {
    var request = new XMLHttpRequest();
    request.open('GET', '/status.json', true);
    request.timeout = PERIOD_MS * 2;
    request.onreadystatechange = function () {
      if (request.readyState !== 4) return;
      var status = null;
      if (request.status === 200) {
        try { status = JSON.parse(request.responseText); } catch (e) { status = null; }
      }
      if (status) {
        show(status);
        setState('Updated ' + new Date().toLocaleTimeString(), false);
      } else {
        setState('The server does not answer; trying again.', true);
      }
      window.setTimeout(poll, PERIOD_MS);
    };
    request.send();
  }

  poll();
})();
)";

// The class names are shared with the page and the script: setState switches the state line
// between "state" and "state failed", and the more specific .state.failed rule turns it red and
// bold. The [hidden] rule keeps the warnings box out of sight even if .warnings is later given a
// display of its own, which would otherwise override the attribute. .facts lays dt and dd out in
// two columns by their order alone, so each dt needs exactly one dd after it. In the log,
// white-space: pre keeps the spacing of the lines, and long lines or many of them scroll inside
// the box.
const std::string_view kStatusPageStyle = R"(body {
  font-family: "Segoe UI", "Noto Sans CJK JP", "MS UI Gothic", sans-serif;
  margin: 1em 2em;
  color: #222;
  background: #fff;
}
h1 { font-size: 1.4em; margin: 0 0 0.2em 0; }
h2 { font-size: 1.1em; margin: 1.2em 0 0.4em 0; }
.state { color: #555; margin: 0; }
.state.failed { color: #b00; font-weight: bold; }
.warnings { border: 2px solid #c80; background: #fff4d6; padding: 0.3em 1em; margin-top: 1em; }
.warnings[hidden] { display: none; }
.warnings h2 { margin-top: 0.3em; color: #840; }
.warnings ul { margin: 0.3em 0; padding-left: 1.2em; }
.facts { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1.5em; margin: 0; }
.facts dt { color: #555; }
.facts dd { margin: 0; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; white-space: nowrap; }
th { background: #eef; }
.note { color: #555; }
.log {
  list-style: none;
  padding: 0;
  margin: 0;
  font-family: "Consolas", "Noto Sans Mono CJK JP", monospace;
  white-space: pre;
  max-height: 24em;
  overflow: auto;
  border: 1px solid #ccc;
}
)";

}  // namespace orvane
