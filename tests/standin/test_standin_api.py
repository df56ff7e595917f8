"""The JSON API methods of kestrin-standin: answers in the service's envelope and key names,
strict argument checks, state that survives a restart, and seeds."""

import json
import os
import subprocess
import unittest

import standin_fixture as fx
from standin_fixture import Standin


class ApiMethods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin().start()
        cls.token = cls.standin.new_token()

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def call(self, method, token=None, **arguments):
        answer = self.standin.api(method, token or self.token, **arguments)
        self.assertEqual(answer["method"], method)
        return answer

    def ok(self, method, **arguments):
        answer = self.call(method, **arguments)
        self.assertEqual(answer["stat"], "ok", answer)
        return answer

    def by_name(self, items, key="Name"):
        return {item[key]: item for item in items}

    def test_listings_of_the_built_in_account(self):
        categories = self.by_name(self.ok("smugmug.categories.get")["Categories"])
        self.assertLessEqual({"Travel", "Family", "Other"}, set(categories))
        travel = categories["Travel"]["id"]
        subs = self.ok("smugmug.subcategories.get", CategoryID=travel)["SubCategories"]
        self.assertEqual(sorted(s["Name"] for s in subs), ["Asia", "Europe"])
        self.assertTrue(all(s["Category"]["id"] == travel for s in subs))
        every = self.ok("smugmug.subcategories.getAll")["SubCategories"]
        self.assertLessEqual({"Asia", "Europe", "Birthdays"}, {s["Name"] for s in every})

        albums = self.by_name(self.ok("smugmug.albums.get")["Albums"], "Title")
        paris = albums["Paris 2024"]
        self.assertEqual(paris["Category"]["Name"], "Travel")
        self.assertEqual(paris["SubCategory"]["Name"], "Europe")
        self.assertEqual(len(paris["Key"]), 5)
        self.assertNotIn("SubCategory", albums["Summer at the Lake"])
        self.assertNotIn("Category", albums["Unfiled"])

        themes = self.by_name(self.ok("smugmug.themes.get")["Themes"])
        self.assertIn("default", themes)
        self.assertEqual(set(themes["default"]), {"id", "Name", "Type"})
        templates = self.ok("smugmug.albumtemplates.get")["AlbumTemplates"]
        self.assertEqual(templates[0]["AlbumTemplateName"], "SmugMug Default")
        groups = self.by_name(self.ok("smugmug.sharegroups.get")["ShareGroups"])
        self.assertLessEqual({"Friends", "Clients"}, set(groups))

    def test_create_gallery_with_every_option(self):
        categories = self.by_name(self.ok("smugmug.categories.get")["Categories"])
        travel = categories["Travel"]["id"]
        subs = self.by_name(self.ok("smugmug.subcategories.get", CategoryID=travel)["SubCategories"])
        theme = self.by_name(self.ok("smugmug.themes.get")["Themes"])["Black"]["id"]
        answer = self.ok("smugmug.albums.create", Title="Rome", NiceName="Rome-2025",
                         ThemeID=theme, CategoryID=travel, SubCategoryID=subs["Europe"]["id"],
                         SquareThumbs="true", Public="false", Password="secret")
        album = answer["Album"]
        self.assertGreater(album["id"], 1000)
        self.assertEqual(len(album["Key"]), 5)
        heavy = self.by_name(self.ok("smugmug.albums.get", Heavy="true")["Albums"], "Title")["Rome"]
        self.assertEqual((heavy["id"], heavy["Key"], heavy["NiceName"]),
                         (album["id"], album["Key"], "Rome-2025"))
        self.assertEqual(heavy["SubCategory"]["Name"], "Europe")
        self.assertEqual((heavy["SquareThumbs"], heavy["Public"], heavy["Passworded"]),
                         (True, False, True))
        self.assertEqual(heavy["Theme"]["id"], theme)

        # A template supplies the visibility and thumbnails the sheet leaves out.
        templates = self.by_name(self.ok("smugmug.albumtemplates.get")["AlbumTemplates"],
                                 "AlbumTemplateName")
        answer = self.ok("smugmug.albums.create", Title="Family Party", ThemeID=0,
                         AlbumTemplateID=templates["Private Family"]["id"])
        heavy = self.by_name(self.ok("smugmug.albums.get", Heavy="true")["Albums"], "Title")
        party = heavy["Family Party"]
        self.assertEqual((party["Public"], party["Passworded"]), (False, True))
        self.assertEqual(party["AlbumTemplate"]["id"], templates["Private Family"]["id"])

    def test_argument_errors(self):
        categories = self.by_name(self.ok("smugmug.categories.get")["Categories"])
        travel, family = categories["Travel"]["id"], categories["Family"]["id"]
        europe = self.by_name(self.ok("smugmug.subcategories.get", CategoryID=travel)
                              ["SubCategories"])["Europe"]["id"]
        self.ok("smugmug.albums.create", Title="Taken", NiceName="Taken", CategoryID=family)
        create = "smugmug.albums.create"
        cases = [
            (create, {}, 22),
            (create, {"Title": ""}, 22),
            (create, {"Title": "x", "CategoryID": 999999}, 16),
            (create, {"Title": "x", "CategoryID": family, "SubCategoryID": europe}, 16),
            (create, {"Title": "x", "SubCategoryID": europe}, 22),
            (create, {"Title": "x", "ThemeID": 999999}, 16),
            (create, {"Title": "x", "AlbumTemplateID": 999999}, 16),
            (create, {"Title": "x", "AlbumTemplateID": 0}, 16),
            (create, {"Title": "x", "Public": "yes"}, 16),
            (create, {"Title": "x", "NiceName": "no spaces"}, 16),
            (create, {"Title": "x", "NiceName": "Taken", "CategoryID": family}, 16),
            (create, {"Title": "x", "Catgory": travel}, 16),
            (create, {"Title": "x", "CategoryID": "seven"}, 16),
            (create, {"Title": "x\x01y"}, 16),
            ("smugmug.subcategories.get", {}, 22),
            ("smugmug.subcategories.get", {"CategoryID": 999999}, 16),
            ("smugmug.subcategories.create", {"Name": "x"}, 22),
            ("smugmug.categories.create", {"Name": "Travel"}, 16),
            ("smugmug.sharegroups.create", {"Name": "x", "AccessPassworded": "true"}, 22),
            ("smugmug.sharegroups.albums.add", {"ShareGroupID": 999999, "AlbumID": 1}, 16),
            ("smugmug.images.get", {"AlbumID": 999999}, 16),
            ("smugmug.images.changeSettings", {"ImageID": 999999}, 16),
            ("smugmug.albums.get", {"NickName": "somebody"}, 4),
            ("smugmug.themes.get", {"Extra": "1"}, 16),
            ("smugmug.albums.delete", {}, 17),
        ]
        for method, arguments, code in cases:
            with self.subTest(method=method, arguments=arguments):
                answer = self.call(method, **arguments)
                self.assertEqual((answer["stat"], answer.get("code")), ("fail", code), answer)
                self.assertTrue(answer["message"])
        # The same argument twice, and no method at all.
        url = self.standin.base() + fx.API_PATH + "?method=smugmug.albums.create&Title=a&Title=b"
        self.assertEqual(self.standin.signed("GET", url, self.token).json()["code"], 16)
        url = self.standin.base() + fx.API_PATH + "?Title=a"
        self.assertEqual(self.standin.signed("GET", url, self.token).json()["code"], 22)

    def test_categories_subcategories_and_share_groups(self):
        category = self.ok("smugmug.categories.create", Name="Animals", NiceName="Critters")["Category"]
        self.assertIn(category["id"], [c["id"] for c in self.ok("smugmug.categories.get")["Categories"]])
        sub = self.ok("smugmug.subcategories.create", Name="Cats", CategoryID=category["id"])["SubCategory"]
        listed = self.ok("smugmug.subcategories.get", CategoryID=category["id"])["SubCategories"]
        self.assertEqual([(s["id"], s["Name"], s["NiceName"]) for s in listed], [(sub["id"], "Cats", "Cats")])

        group = self.ok("smugmug.sharegroups.create", Name="Family", Description="All of us",
                        AccessPassworded="true", Password="pw", PasswordHint="usual")["ShareGroup"]
        album = self.ok("smugmug.albums.create", Title="Shared")["Album"]
        for _ in range(2):  # adding twice changes nothing
            self.ok("smugmug.sharegroups.albums.add", ShareGroupID=group["id"], AlbumID=album["id"])
        groups = self.by_name(self.ok("smugmug.sharegroups.get")["ShareGroups"])
        self.assertEqual((groups["Family"]["AlbumCount"], groups["Family"]["AccessPassworded"]), (1, True))

    def test_share_group_identifiers_above_32_bits(self):
        status, _ = self.standin.control("POST", "ids", {"ShareGroup": 2**32 + 5})
        self.assertEqual(status, 200)
        created = self.ok("smugmug.sharegroups.create", Name="Wide")["ShareGroup"]
        self.assertEqual(created["id"], 2**32 + 5)
        # Identifiers in use are never handed out again.
        status, body = self.standin.control("POST", "ids", {"ShareGroup": 2})
        self.assertEqual(status, 400, body)

    def test_permissions_of_the_token(self):
        reader = self.standin.new_token(Permissions="Read")
        self.assertEqual(self.call("smugmug.albums.get", reader)["stat"], "ok")
        answer = self.call("smugmug.albums.create", reader, Title="Nope")
        self.assertEqual((answer["stat"], answer["code"]), ("fail", 1))
        adder = self.standin.new_token(Permissions="Add")
        self.assertEqual(self.call("smugmug.categories.create", adder, Name="Added")["stat"], "ok")


class StateAndSeeds(unittest.TestCase):
    SEED = {
        "Accounts": [
            {"Name": "Ada Lovelace", "NickName": "ada", "AccountType": "Power",
             "AccountStatus": "active", "FileSizeLimit": 1000, "SmugVault": True,
             "Categories": [{"id": 7, "Name": "Engines", "SubCategories": [{"Name": "Analytical"}]}],
             "Albums": [{"Title": "Notes", "Category": "Engines", "SubCategory": "Analytical"}],
             "AccessTokens": [{"oauth_token": "ada-token", "oauth_token_secret": "ada-secret"}]},
            {"Name": "Charles Babbage", "NickName": "charles",
             "Albums": [{"id": 77, "Title": "Difference"}],
             "AccessTokens": [{"oauth_token": "cb-token", "oauth_token_secret": "cb-secret",
                               "Permissions": "Read"}]},
        ],
        "NextIDs": {"Image": 2**32 + 1, "Album": 5000},
    }

    def test_seeded_accounts_are_separate(self):
        with Standin(seed=self.SEED) as standin:
            ada, charles = ("ada-token", "ada-secret"), ("cb-token", "cb-secret")
            user = standin.api("smugmug.auth.checkAccessToken", ada)["Auth"]["User"]
            self.assertEqual((user["Name"], user["NickName"], user["AccountType"],
                              user["AccountStatus"], user["FileSizeLimit"], user["SmugVault"]),
                             ("Ada Lovelace", "ada", "Power", "active", 1000, True))
            albums = standin.api("smugmug.albums.get", ada)["Albums"]
            self.assertEqual([(a["Title"], a["Category"]["id"], a["SubCategory"]["Name"]) for a in albums],
                             [("Notes", 7, "Analytical")])
            self.assertEqual([a["id"] for a in standin.api("smugmug.albums.get", charles)["Albums"]], [77])
            self.assertEqual(standin.api("smugmug.albums.create", ada, Title="Next")["Album"]["id"], 5000)
            # Ada's seed names no themes and no templates: she has the service's own.
            themes = [t["Name"] for t in standin.api("smugmug.themes.get", ada)["Themes"]]
            self.assertEqual(themes, ["default", "Black", "White"])
            templates = standin.api("smugmug.albumtemplates.get", ada)["AlbumTemplates"]
            self.assertEqual([t["AlbumTemplateName"] for t in templates], ["SmugMug Default"])
            # Charles's gallery is not Ada's.
            self.assertEqual(standin.api("smugmug.images.get", ada, AlbumID=77)["code"], 16)

    def test_lists_the_seed_gives_are_kept_even_when_empty(self):
        seed = {"Accounts": [{"Name": "Plain", "Themes": [], "AlbumTemplates": [
            {"AlbumTemplateName": "Own"}]}]}
        with Standin(seed=seed) as standin:
            token = standin.new_token(Account="Plain")
            self.assertEqual(standin.api("smugmug.themes.get", token)["Themes"], [])
            templates = standin.api("smugmug.albumtemplates.get", token)["AlbumTemplates"]
            self.assertEqual([t["AlbumTemplateName"] for t in templates], ["Own"])

    def test_the_demo_account_is_what_the_service_would_answer(self):
        seed_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "scripts", "lib", "demo-seed.json")
        with open(seed_file) as f:
            seed = json.load(f)
        with Standin(seed=seed) as standin:
            token = standin.new_token(Account="Demo User")
            user = standin.api("smugmug.auth.checkAccessToken", token)["Auth"]["User"]
            # The service's own spelling; the plug-in reads anything else as no status.
            self.assertEqual(user["AccountStatus"], "Active")
            self.assertTrue(standin.api("smugmug.themes.get", token)["Themes"])
            self.assertTrue(standin.api("smugmug.albumtemplates.get", token)["AlbumTemplates"])

    def test_state_survives_a_restart(self):
        standin = Standin().start()
        try:
            token = standin.new_token()
            first = standin.api("smugmug.albums.create", token, Title="Kept")["Album"]
            standin.stop()
            standin.start()
            titles = [a["Title"] for a in standin.api("smugmug.albums.get", token)["Albums"]]
            self.assertIn("Kept", titles)
            second = standin.api("smugmug.albums.create", token, Title="After")["Album"]
            self.assertGreater(second["id"], first["id"])
            # The state file is plain JSON.
            with open(os.path.join(standin.data, "state.json")) as f:
                self.assertIn("Kept", [a["Title"] for a in json.load(f)["Accounts"][0]["Albums"]])
        finally:
            standin.cleanup()

    def test_bad_seeds_and_busy_folders_are_refused(self):
        for seed in [{"Accounts": []}, {"Accounts": [{"Albums": [{"Title": "x", "Category": "None"}]}]},
                     {"Accounts": [{"Categories": [{"id": 1}, {"id": 1}]}]}, [1, 2]]:
            with self.subTest(seed=seed):
                standin = Standin(seed=seed)
                with self.assertRaises(RuntimeError):
                    standin.start()
                self.assertIn("kestrin-standin:", standin.stderr())
                standin.cleanup()
        broken = Standin()
        os.makedirs(broken.data)
        with open(os.path.join(broken.data, "state.json"), "w") as f:
            f.write('{"Version": 1, "Accounts": "none"}')
        with self.assertRaises(RuntimeError):
            broken.start()
        self.assertIn("not a state file", broken.stderr())
        broken.cleanup()
        with Standin() as first:
            second = Standin(data=first.data)
            with self.assertRaises(RuntimeError):
                second.start()
            self.assertIn("in use", second.stderr())
            second.cleanup()

    def test_help_and_bad_options(self):
        help_text = subprocess.run([fx.BINARY, "--help"], capture_output=True, text=True)
        self.assertEqual(help_text.returncode, 0)
        for word in ["--data", "--tls-listen", "--seed", "--auto-approve", "/_standin/faults",
                     "/_standin/requests", "/_standin/state", "drop"]:
            self.assertIn(word, help_text.stdout)
        for arguments in [[], ["--data"], ["--data", "x", "--listen", "nowhere"],
                          ["--data", "x", "--tls-listen", "127.0.0.1:0"], ["--data", "x", "--bogus"]]:
            result = subprocess.run([fx.BINARY] + arguments, capture_output=True, text=True)
            self.assertEqual(result.returncode, 2, arguments)


if __name__ == "__main__":
    fx.main()
