#!/usr/bin/env python3
"""Says whether a Bambu-format 3MF project is whole: every reference between its entries resolves.

Usage: check_bambu_3mf.py FILE.3mf

Prints nothing and exits 0 when the file is whole; else prints one line per problem and exits 1.
It uses the standard library only and shares nothing with Tolvane's own reader, so a blind spot of
that reader cannot hide a fault of the writer the tests check with it.
"""
import posixpath
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

MAIN_MODEL = "3D/3dmodel.model"
MODEL_RELS = "3D/_rels/3dmodel.model.rels"
MODEL_SETTINGS = "Metadata/model_settings.config"
PRODUCTION = "{http://schemas.microsoft.com/3dmanufacturing/production/2015/06}"


def local(tag):
    return tag.rsplit("}", 1)[-1]


def elements(root, name):
    return [element for element in root.iter() if local(element.tag) == name]


def is_xml(name, data):
    # project_settings.config is JSON; the other .config entries are XML.
    if name.endswith((".model", ".rels", ".xml")):
        return True
    return name.endswith(".config") and data.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"<")


def model_names(trees):
    """The model entries that parsed, the main model first."""
    return sorted((name for name in trees if name.endswith(".model")), key=lambda name: (name != MAIN_MODEL, name))


def entry_of(path):
    """The entry a part name ("/3D/Objects/object_1.model") names."""
    return path[1:] if path.startswith("/") else path


def read_archive(path, problems):
    """Entry name -> bytes, or None for an entry that cannot be read; None when no archive at all."""
    try:
        archive = zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as error:
        problems.append("%s cannot be opened as a zip archive: %s." % (path, error))
        return None
    entries = {}
    with archive:
        for info in archive.infolist():
            if info.filename in entries:
                problems.append("Entry %s is in the archive more than once." % info.filename)
                continue
            try:
                entries[info.filename] = archive.read(info)
            except Exception as error:  # a bad CRC, a damaged stream, an unknown method: all damage
                problems.append("Entry %s cannot be read: %s." % (info.filename, error))
                entries[info.filename] = None
    return entries


def parse_xml(entries, problems):
    trees = {}
    for name, data in entries.items():
        if data is None or not is_xml(name, data):
            continue
        try:
            trees[name] = ElementTree.fromstring(data)
        except ElementTree.ParseError as error:
            problems.append("Entry %s is not well-formed XML: %s." % (name, error))
    return trees


def check_models(entries, trees, problems):
    """Checks ids, items, components and relationships; returns build object id -> its item count."""
    models = model_names(trees)
    ids = {name: set() for name in models}
    first_seen = {}
    for name in models:
        for obj in elements(trees[name], "object"):
            oid = obj.get("id")
            if oid is None:
                problems.append("An object in %s has no id." % name)
            elif oid in first_seen:
                where = "twice in %s" % name if first_seen[oid] == name else "in both %s and %s" % (first_seen[oid], name)
                problems.append("Object id %s is used %s." % (oid, where))
            else:
                first_seen[oid] = name
            if oid is not None:
                ids[name].add(oid)

    placed = {}
    for item in elements(trees[MAIN_MODEL], "item"):
        oid = item.get("objectid")
        if oid not in ids[MAIN_MODEL]:
            problems.append("A build item names object %s, which is not an object of the main model." % oid)
        else:
            placed[oid] = placed.get(oid, 0) + 1

    named_sub_files = set()
    for name in models:
        for obj in elements(trees[name], "object"):
            for component in elements(obj, "component"):
                path = component.get(PRODUCTION + "path")
                target = name if path is None else entry_of(path)
                whose = "A component of object %s in %s" % (obj.get("id"), name)
                if path is not None and name == MAIN_MODEL:
                    named_sub_files.add(target)
                if target not in entries:
                    problems.append("%s names the sub-file %s, which is not in the archive." % (whose, target))
                elif target in ids:
                    if component.get("objectid") not in ids[target]:
                        problems.append("%s names object %s, which %s does not have."
                                        % (whose, component.get("objectid"), target))
                elif target in trees or (entries[target] is not None and not is_xml(target, entries[target])):
                    # (An entry that is damaged has been named already.)
                    problems.append("%s names %s, which is not a model." % (whose, target))

    if MODEL_RELS in trees:
        targets = set()
        for relationship in elements(trees[MODEL_RELS], "Relationship"):
            if relationship.get("TargetMode") == "External":
                continue
            target = relationship.get("Target", "")
            # A relative target is relative to the model's folder.
            target = entry_of(target) if target.startswith("/") else posixpath.normpath(posixpath.join("3D", target))
            targets.add(target)
            if target not in entries:
                problems.append("Relationship %s in %s targets %s, which is not in the archive."
                                % (relationship.get("Id"), MODEL_RELS, target))
        for sub_file in sorted(named_sub_files - targets):
            problems.append("The sub-file %s, which a component names, has no relationship in %s." % (sub_file, MODEL_RELS))
    return placed


def check_model_settings(root, placed, problems):
    def names_build_object(what, oid, instance):
        if oid not in placed:
            problems.append("%s names object %s, which is no build object of the main model." % (what, oid))
        elif instance is not None and not (instance.isdigit() and int(instance) < placed[oid]):
            count = placed[oid]
            problems.append("%s names instance %s of object %s, but the object has only %d build item%s."
                            % (what, instance, oid, count, "" if count == 1 else "s"))

    for block in root:
        if local(block.tag) == "object":
            names_build_object("A model settings block", block.get("id"), None)
    for plate in elements(root, "plate"):
        plate_id = "?"
        for metadata in plate:
            if local(metadata.tag) == "metadata" and metadata.get("key") == "plater_id":
                plate_id = metadata.get("value")
        for record in elements(plate, "model_instance"):
            values = {m.get("key"): m.get("value") for m in record if local(m.tag) == "metadata"}
            names_build_object("A model_instance on plate %s" % plate_id, values.get("object_id"), values.get("instance_id"))
    for item in elements(root, "assemble_item"):
        names_build_object("An assemble_item", item.get("object_id"), item.get("instance_id"))


def check_uuids(trees, problems):
    """UUIDs are unique among the models' p:UUID attributes, and among the model settings' uuid ones."""
    groups = [("the models", model_names(trees), PRODUCTION + "UUID"),
              ("the model settings", [MODEL_SETTINGS] if MODEL_SETTINGS in trees else [], "uuid")]
    for group, names, attribute in groups:
        holders = {}
        for name in names:
            for element in trees[name].iter():
                uuid = element.get(attribute)
                if uuid is not None:
                    label = element.get("id", element.get("objectid", ""))
                    holders.setdefault(uuid.lower(), []).append("%s %s %s" % (name, local(element.tag), label))
        for uuid, where in holders.items():
            if len(where) > 1:
                problems.append("UUID %s is used more than once in %s: by %s." % (uuid, group, "; ".join(where)))


def problems_of(path):
    problems = []
    entries = read_archive(path, problems)
    if entries is None:
        return problems
    trees = parse_xml(entries, problems)
    if MAIN_MODEL not in entries:
        problems.append("The archive has no main model %s." % MAIN_MODEL)
    if MAIN_MODEL not in trees:
        return problems
    placed = check_models(entries, trees, problems)
    if MODEL_SETTINGS in trees:
        check_model_settings(trees[MODEL_SETTINGS], placed, problems)
    check_uuids(trees, problems)
    return problems


def main():
    if len(sys.argv) != 2:
        print("Usage: check_bambu_3mf.py FILE.3mf", file=sys.stderr)
        return 2
    problems = problems_of(sys.argv[1])
    # Two components naming one missing sub-file are one problem.
    for problem in dict.fromkeys(problems):
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
