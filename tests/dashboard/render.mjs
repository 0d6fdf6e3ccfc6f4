// Renders one page in headless Chromium at a given width and reports what the test checks:
// node render.mjs URL WIDTH SCREENSHOT.png  ->  one line of JSON on standard output.
import { chromium } from "playwright-core";

const [url, width, screenshot] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
  timeout: 30000,
});
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: 900 } });
  const answer = await page.goto(url, { timeout: 20000 });
  const facts = await page.evaluate(() => {
    const wider = [...document.querySelectorAll("body *")]
      .filter((element) => element.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
      .filter((element) => !element.closest(".table"))  // tables scroll inside their own frame
      .map((element) => element.tagName + "." + element.className);
    return {
      scrollWidth: document.documentElement.scrollWidth,
      clientWidth: document.documentElement.clientWidth,
      wider: wider.slice(0, 10),
      sections: ["dashboard", "boot-library", "deployments", "tools"].filter((id) => document.getElementById(id)),
      cards: document.querySelectorAll(".cards .card").length,
      // The Secure Boot card: its checked files, and those marked for the technician to act on.
      secureBootItems: document.querySelectorAll("#secure-boot .sb-item").length,
      secureBootAttention: document.querySelectorAll("#secure-boot .sb-item.attention").length,
      libraryRows: document.querySelectorAll("#boot-library + .table tbody tr").length,
      reportRows: document.querySelectorAll("#deployments + .table tbody tr").length,
      // The Clients page: its rows, the stages its badges show, and tables that would need to scroll.
      clientRows: document.querySelectorAll(".clients tbody tr").length,
      stages: [...new Set([...document.querySelectorAll(".clients .pill.stage")].map((pill) => pill.classList[2]))],
      scrollingTables: [...document.querySelectorAll(".table")].filter((table) => table.scrollWidth > table.clientWidth + 0.5).length,
      // Cells whose content does not fit them, or that reach past their table's frame (a long word).
      clippedCells: [...document.querySelectorAll(".clients td")].filter((cell) => {
        const frame = cell.closest(".table").getBoundingClientRect();
        return cell.scrollWidth > cell.clientWidth + 0.5 || cell.getBoundingClientRect().right > frame.right + 0.5;
      }).length,
      stuckRows: [...document.querySelectorAll(".clients tbody tr")].map((row) => row.classList.contains("stuck")),
      refresh: document.querySelector('meta[http-equiv="refresh"]')?.getAttribute("content") ?? null,
      scripts: document.querySelectorAll("script").length,
    };
  });
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(JSON.stringify({ status: answer.status(), ...facts }));
} finally {
  await browser.close();
}
