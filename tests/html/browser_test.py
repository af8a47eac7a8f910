#!/usr/bin/python3
"""The --html pages in a real browser (headless Chromium through Selenium).

The end-to-end cases html-* run the real program against the simulated box
and write their pages; this opens each one offline and checks the DOM the
browser built: tiles and their states, a box that opens to its checks, the
"failed only" switch, print opening every box, a hostile box name shown as
text with its script never run, and no network request at all.

  /usr/bin/python3 tests/html/browser_test.py --e2e build/e2e_tests [--screenshot FILE]

Needs Debian's chromium, chromium-driver, fonts-wqy-microhei and
python3-selenium (scripts/setup installs them).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import urlparse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PAGES = None  # folder holding html-box-healthy.html, html-box-broken.html, html-cluster.html
SCREENSHOT = None


def make_pages(e2e, folder):
    env = dict(os.environ, VANTOR_E2E_HTML_DIR=folder)
    run = subprocess.run([e2e, "--gtest_filter=E2E.html_*"], env=env, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        sys.stdout.write(run.stdout[-8000:])
        raise SystemExit("the html-* end-to-end cases failed; no pages to check")


def browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--window-size=1280,900",
                "--user-data-dir=" + profile):
        opts.add_argument(arg)
    opts.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.TemporaryDirectory(prefix="vantor-chromium-")
        cls.driver = browser(cls.profile.name)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.profile.cleanup()

    def open(self, name):
        path = os.path.join(PAGES, name + ".html")
        self.assertTrue(os.path.exists(path), path)
        self.driver.get_log("performance")  # drop what an earlier page left
        self.driver.get("file://" + path)
        self.url = "file://" + path

    def requests(self):
        """Every URL the page asked for, the page itself included."""
        urls = []
        for entry in self.driver.get_log("performance"):
            msg = json.loads(entry["message"])["message"]
            if msg["method"] == "Network.requestWillBeSent":
                urls.append(msg["params"]["request"]["url"])
        return urls

    def assertOffline(self):
        # The browser's own pages (chrome://...) are not the page's doing.
        fetched = [u for u in self.requests() if u != self.url and urlparse(u).scheme not in ("chrome", "data")]
        self.assertEqual(fetched, [], "the page fetched something")

    def shown(self, element):
        """Rendered at all (a closed <details> renders none of its content)."""
        return self.driver.execute_script(
            "return arguments[0].checkVisibility() && arguments[0].getClientRects().length > 0", element)

    def rows(self, cls):
        return self.driver.find_elements(By.CSS_SELECTOR, "tr." + cls)

    def visible_rows(self, cls):
        return [r for r in self.rows(cls) if self.shown(r)]

    def test_healthy_box(self):
        self.open("html-box-healthy")
        self.assertEqual(len(self.rows("failed")), 0)
        self.assertEqual(len(self.rows("passed")), 31)
        self.assertIn("passed 31", self.driver.find_element(By.ID, "count-passed").text)
        sections = [s.get_attribute("data-section") for s in self.driver.find_elements(By.CSS_SELECTOR, "section.checks")]
        self.assertEqual(sections, ["hosts", "services", "ports", "addresses"])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".tile"), [])
        self.assertTrue(self.driver.title.startswith("✔ 正常 passed"), self.driver.title)
        self.assertEqual(self.driver.find_elements(By.ID, "failed-list"), [])
        # the start in the reader's own time beside UTC
        self.assertIn("本地 local", self.driver.find_element(By.CSS_SELECTOR, ".meta .local").text)
        self.assertOffline()

    def test_broken_box_and_failed_only(self):
        self.open("html-box-broken")
        # The state in the title, and what failed at the top: every failure
        # within the first screen, each a link to its row.
        self.assertTrue(self.driver.title.startswith("✘ 3 不通 failed"), self.driver.title)
        items = self.driver.find_elements(By.CSS_SELECTOR, "#failed-list li")
        self.assertEqual([i.find_element(By.TAG_NAME, "a").text for i in items], ["mcu redis", "media_mixer", "binary_port"])
        for i in items:
            bottom = self.driver.execute_script("var r=arguments[0].getBoundingClientRect();return r.bottom;", i)
            self.assertLess(bottom, 900, "a failure below the first screen")
        items[2].find_element(By.TAG_NAME, "a").click()
        target = self.driver.execute_script("return location.hash")
        row = self.driver.find_element(By.CSS_SELECTOR, target)
        self.assertIn("binary_port", row.text)
        self.assertTrue(self.driver.execute_script(
            "var r=arguments[0].getBoundingClientRect();return r.top>=0&&r.bottom<=window.innerHeight;", row))
        failed = self.rows("failed")
        self.assertEqual([r.find_elements(By.TAG_NAME, "td")[1].text for r in failed],
                         ["mcu redis", "media_mixer", "binary_port"])
        self.assertIn("✘ 不通", failed[0].text)
        self.assertIn("not-listening", failed[2].text)
        self.assertEqual(len(self.visible_rows("passed")), 28)
        self.driver.find_element(By.ID, "failed-only").click()
        self.assertEqual(len(self.visible_rows("passed")), 0)
        self.assertEqual(len(self.visible_rows("failed")), 3)
        self.assertOffline()

    def test_cluster_tiles(self):
        self.open("html-cluster")
        tiles = self.driver.find_elements(By.CSS_SELECTOR, "details.tile")
        names = [t.find_element(By.CSS_SELECTOR, ".name").text for t in tiles]
        states = [t.get_attribute("data-state") for t in tiles]
        self.assertEqual(names, ["BOX-OK", "BOX-PART", "BOX-DOWN", "BOX-NOCFG", '<img src=x onerror="window.__pwned=1">'])
        self.assertEqual(states, ["all-passed", "some-failed", "unreachable", "not-checked", "unreachable"])
        self.assertIn("集群探测 离线", tiles[2].text)
        self.assertIn("box 不通 down", self.driver.find_element(By.ID, "headline").text)
        # A tile opens to its box's checks.
        self.assertFalse(self.shown(tiles[1].find_elements(By.CSS_SELECTOR, "tr")[0]))
        tiles[1].find_element(By.TAG_NAME, "summary").click()
        self.assertEqual(tiles[1].get_attribute("open"), "true")
        rows = [r for r in tiles[1].find_elements(By.CSS_SELECTOR, "tbody tr") if self.shown(r)]
        self.assertEqual(len(rows), 30)  # 16 services and a database part, 6 hosts, 6 probes, udp
        self.assertIn("https inner", [r.find_elements(By.TAG_NAME, "td")[2].text for r in rows if "failed" in r.get_attribute("class")])
        if SCREENSHOT:
            tiles[1].find_element(By.TAG_NAME, "summary").click()  # the overview: every tile closed
            self.driver.save_screenshot(SCREENSHOT)
        self.assertOffline()

    def test_hostile_name_is_text(self):
        self.open("html-cluster")
        self.assertIsNone(self.driver.execute_script("return window.__pwned"))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".tile img, .checks img"), [])
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_print_opens_every_box(self):
        self.open("html-cluster")
        self.driver.execute_script("window.dispatchEvent(new Event('beforeprint'))")
        tiles = self.driver.find_elements(By.CSS_SELECTOR, "details.tile")
        self.assertTrue(all(t.get_attribute("open") == "true" for t in tiles))
        self.driver.execute_script("window.dispatchEvent(new Event('afterprint'))")
        self.assertTrue(all(t.get_attribute("open") is None for t in tiles))
        pdf = self.driver.print_page()
        self.assertGreater(len(pdf), 1000)


def main():
    global PAGES, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--e2e", required=True, help="the e2e_tests program")
    parser.add_argument("--screenshot", help="save the cluster overview here")
    args, rest = parser.parse_known_args()
    SCREENSHOT = os.path.abspath(args.screenshot) if args.screenshot else None
    with tempfile.TemporaryDirectory(prefix="vantor-html-") as folder:
        PAGES = folder
        make_pages(args.e2e, folder)
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
