#pragma once

namespace tarnbeck {

// The dashboard's one style sheet: a dark theme, a main column of at most 1260 px and a card
// grid that fills the width with columns of at least 190 px.
inline constexpr const char* dashboard_style = R"(
html{scroll-behavior:smooth}
*{box-sizing:border-box}
body{margin:0;background:#1f2730;color:#f7f9fb;font:15px/1.5 "Segoe UI",Arial,sans-serif}
main,header{max-width:1260px;margin:0 auto;padding:0 20px}
header{padding-top:24px}
.suite{font-size:12px;text-transform:uppercase;letter-spacing:.12em;color:#aeb7c1}
.title{display:flex;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:12px}
h1{font-size:28px;margin:4px 0}
h1 .lead{color:#c96b08}
h1 small{font-size:14px;font-weight:normal;color:#aeb7c1;white-space:nowrap}
nav{display:flex;flex-wrap:wrap;gap:6px;margin:16px 0;border-bottom:1px solid #46515d}
nav a{color:#aeb7c1;text-decoration:none;padding:8px 14px;border-radius:12px 12px 0 0}
nav a.active{background:#2b3642;color:#f7f9fb;border:1px solid #46515d;border-bottom:none}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:16px}
.card{background:#2b3642;border:1px solid #46515d;border-radius:12px;padding:16px;min-width:0}
.label{font-size:12px;text-transform:uppercase;letter-spacing:.12em;color:#aeb7c1}
.value{font-size:18px;overflow-wrap:anywhere}
.small{font-size:13px;color:#aeb7c1;overflow-wrap:anywhere}
.muted{color:#aeb7c1}
.pill{display:inline-block;border-radius:999px;padding:2px 10px;font-weight:bold;font-size:13px}
.good{color:#70e8aa;background:#123e2b}
.bad{color:#ff9b9b;background:#4a2025}
.pill.muted{background:#46515d}
h2{margin:32px 0 12px;font-size:20px}
.table{overflow-x:auto;border:1px solid #46515d;border-radius:12px;background:#2b3642}
table{width:100%;border-collapse:collapse}
th,td{padding:13px;text-align:left;border-bottom:1px solid #46515d;overflow-wrap:break-word}
th{color:#aeb7c1;font-weight:bold;white-space:nowrap}
tr:last-child td{border-bottom:none}
code{background:#0b1219;padding:1px 6px;border-radius:6px}
.tools{margin:32px 0}
.notice{margin:16px 0 0;overflow-wrap:anywhere}
.secure-boot{margin-top:16px}
.secure-boot h3{font-size:15px;margin:16px 0 6px}
.sb-list{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,300px),1fr));gap:10px}
.sb-item{border:1px solid #46515d;border-radius:12px;padding:10px 12px;min-width:0}
.sb-item.attention{border-color:#ff9b9b}
.sb-head{display:flex;flex-wrap:wrap;justify-content:space-between;gap:6px;align-items:center}
.sb-file{overflow-wrap:anywhere}
)";

}  // namespace tarnbeck
