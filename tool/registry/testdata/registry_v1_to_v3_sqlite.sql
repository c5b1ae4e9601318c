PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE registry_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO registry_meta VALUES('schema_version','3');
INSERT INTO registry_meta VALUES('events_guards','2');
INSERT INTO registry_meta VALUES('counters','2');
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
INSERT INTO counters VALUES('ranges',1);
INSERT INTO counters VALUES('batches',1);
INSERT INTO counters VALUES('devices',5);
INSERT INTO counters VALUES('events',6);
CREATE TABLE ranges (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL,
  first_address TEXT NOT NULL, last_address TEXT NOT NULL,
  first_key BIGINT NOT NULL, last_key BIGINT NOT NULL, next_address TEXT,
  CONSTRAINT ranges_name_key UNIQUE (name));
INSERT INTO ranges VALUES(1,'line-a','00124B0001000000','00124B0001000063',-9218223023885123584,-9218223023885123485,'00124B0001000004');
CREATE TABLE batches (
  id BIGINT PRIMARY KEY, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  created_at TEXT NOT NULL, count BIGINT NOT NULL);
INSERT INTO batches VALUES(1,'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1','2026-12-31T15:27:03Z',3);
CREATE TABLE devices (
  id BIGINT PRIMARY KEY, extended_address TEXT NOT NULL, address_key BIGINT NOT NULL,
  installcode TEXT NOT NULL, installcode_crc TEXT NOT NULL, block_checksum TEXT NOT NULL,
  device_type TEXT NOT NULL, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  batch_id BIGINT REFERENCES batches (id), issued_at TEXT NOT NULL,
  state TEXT NOT NULL, void_reason TEXT, template_block_sha256 TEXT, readback_sha256 TEXT,
  outside_ranges BIGINT NOT NULL DEFAULT 0, voided_at TEXT, void_operator TEXT,
  CONSTRAINT devices_state_check
    CHECK (state IN ('issued', 'programmed', 'labelled', 'shipped', 'void')),
  CONSTRAINT devices_extended_address_key UNIQUE (extended_address),
  CONSTRAINT devices_installcode_key UNIQUE (installcode));
INSERT INTO devices VALUES(1,'00124B0001000000',-9218223023885123584,'CBDAE5642DC34207B1DE43D88338EF9E','B7FC','6E30EE9A','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',NULL,'2026-12-31T15:27:03Z','issued',NULL,NULL,NULL,0,NULL,NULL);
INSERT INTO devices VALUES(2,'00124B0001000050',-9218223023885123504,'1978F7972B515A0E591B8FC35B4FEC67','FCA0','5B39D0B6','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-2',NULL,'2026-12-31T15:27:03Z','issued',NULL,NULL,NULL,0,NULL,NULL);
INSERT INTO devices VALUES(3,'00124B0001000001',-9218223023885123583,'3F3487F1E63DD3BBE2ED4E9BF23D4BD8','7F8A','29B1D2F6','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2026-12-31T15:27:03Z','void','flash failed, board scrapped',NULL,NULL,0,NULL,NULL);
INSERT INTO devices VALUES(4,'00124B0001000002',-9218223023885123582,'B84306353EF458AD1C8A85EC6CC4585A','A830','E0D0758B','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2026-12-31T15:27:03Z','issued',NULL,NULL,NULL,0,NULL,NULL);
INSERT INTO devices VALUES(5,'00124B0001000003',-9218223023885123581,'B6D41688CBE1F8837612889C724C78E1','B858','4D835DAE','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2026-12-31T15:27:03Z','issued',NULL,NULL,NULL,0,NULL,NULL);
CREATE TABLE events (
  id BIGINT PRIMARY KEY, at TEXT NOT NULL, extended_address TEXT NOT NULL, event TEXT NOT NULL,
  station TEXT NOT NULL, operator_name TEXT NOT NULL, detail TEXT NOT NULL,
  evidence_sha256 TEXT, synthesised BIGINT NOT NULL,
  record_sha256 TEXT, chain_seq BIGINT, chain_value TEXT);
INSERT INTO events VALUES(1,'2026-12-31T15:27:03Z','00124B0001000000','issued','station-1','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',1,'215906bd675ea72d9cd2810f98154eca8b2992939461429d2489bc0a21548dd3',1,'4b0e25b6a6976b1a5ffbfbcd9aba7a568bffdc716629ac2eaece1d786e2045fb');
INSERT INTO events VALUES(2,'2026-12-31T15:27:03Z','00124B0001000050','issued','station-2','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',1,'61c5b0443e3a0d65cbf355623a11e83aab3ef18daee3646a74d8901dca80bb83',2,'c02419c0a43c413474c153a6f8e8b1e04c9be4affb0630fc405fcb3707612cfb');
INSERT INTO events VALUES(3,'2026-12-31T15:27:03Z','00124B0001000001','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',1,'808f1ca5c7f7dceecdc734529c2749c9c83503245a091f0c1b98998b513c53b5',3,'7973311d8ca9b86bb37d36181fc3c7ad78387e4e50b8d2c291f177dbdc58e1d4');
INSERT INTO events VALUES(4,'2026-12-31T15:27:03Z','00124B0001000002','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',1,'0e4aba16d5c74bba1de9bc161243d474b65f9f8c3ec3bdb2f4e5a54fd2bdb560',4,'44918a9d0d35e5607fc568329be510f9e06e46bdfe1bc29ffc81284bbf726153');
INSERT INTO events VALUES(5,'2026-12-31T15:27:03Z','00124B0001000003','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',1,'34f6f5f060aa365e586c0047d908903b8378767a528b181267bd5cbbff7134f8',5,'578d2daaa28d26aac92d78f7b4232376cccce8460fc6f854b58bf54813966023');
INSERT INTO events VALUES(6,'2027-01-04T23:22:31Z','00124B0001000001','void','station-1','','flash failed, board scrapped (voided before version 2: time not recorded)',NULL,1,NULL,6,'4a701deb7f2c76ff10fc52ce71702ef143bbf44b3810ce1cc11e1f6abca54404');
CREATE TABLE chain_head (
  id BIGINT PRIMARY KEY, chain_seq BIGINT NOT NULL, chain_value TEXT NOT NULL,
  CONSTRAINT chain_head_one_row CHECK (id = 1));
INSERT INTO chain_head VALUES(1,6,'4a701deb7f2c76ff10fc52ce71702ef143bbf44b3810ce1cc11e1f6abca54404');
CREATE TABLE state_counts (state TEXT PRIMARY KEY, count BIGINT NOT NULL);
INSERT INTO state_counts VALUES('issued',4);
INSERT INTO state_counts VALUES('void',1);
CREATE TABLE station_counts (station TEXT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (station, state));
INSERT INTO station_counts VALUES('station-1','issued',3);
INSERT INTO station_counts VALUES('station-1','void',1);
INSERT INTO station_counts VALUES('station-2','issued',1);
CREATE TABLE batch_counts (batch_id BIGINT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (batch_id, state));
INSERT INTO batch_counts VALUES(0,'issued',2);
INSERT INTO batch_counts VALUES(1,'issued',2);
INSERT INTO batch_counts VALUES(1,'void',1);
CREATE TABLE hour_counts (hour TEXT PRIMARY KEY, count BIGINT NOT NULL);
INSERT INTO hour_counts VALUES('2026-12-31T15',5);
CREATE TABLE range_counts (range_id BIGINT PRIMARY KEY,
  devices BIGINT NOT NULL, voided BIGINT NOT NULL);
INSERT INTO range_counts VALUES(1,5,1);
CREATE TABLE event_counts (event TEXT NOT NULL, station TEXT NOT NULL,
  reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (event, station, reason));
INSERT INTO event_counts VALUES('issued','station-1','',4);
INSERT INTO event_counts VALUES('issued','station-2','',1);
INSERT INTO event_counts VALUES('void','station-1','flash failed, board scrapped (voided before version 2: time not ',1);
CREATE TABLE station_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  state TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, state));
INSERT INTO station_hour_counts VALUES('2026-12-31T15','station-1','issued',3);
INSERT INTO station_hour_counts VALUES('2026-12-31T15','station-1','void',1);
INSERT INTO station_hour_counts VALUES('2026-12-31T15','station-2','issued',1);
CREATE TABLE range_hour_counts (hour TEXT NOT NULL, range_id BIGINT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, range_id));
INSERT INTO range_hour_counts VALUES('2026-12-31T15',1,5);
CREATE TABLE event_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  event TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, event));
INSERT INTO event_hour_counts VALUES('2026-12-31T15','station-1','issued',4);
INSERT INTO event_hour_counts VALUES('2026-12-31T15','station-2','issued',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-1','void',1);
CREATE TABLE first_failure_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, station));
CREATE TABLE failure_runs (station TEXT PRIMARY KEY, count BIGINT NOT NULL);
CREATE INDEX devices_address_key_index ON devices (address_key);
CREATE INDEX devices_batch_index ON devices (batch_id);
CREATE INDEX devices_state_index ON devices (state);
CREATE INDEX events_address_index ON events (extended_address);
CREATE UNIQUE INDEX events_chain_index ON events (chain_seq);
CREATE TRIGGER events_no_update BEFORE UPDATE ON events BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE TRIGGER events_no_delete BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE TRIGGER events_no_replace BEFORE INSERT ON events WHEN EXISTS (SELECT 1 FROM events WHERE id = NEW.id) BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE INDEX devices_stale_index ON devices (state, issued_at);
CREATE INDEX devices_station_state_index ON devices (station, state);
CREATE INDEX devices_batch_state_index ON devices (batch_id, state);
CREATE INDEX ranges_first_key_index ON ranges (first_key);
CREATE TRIGGER devices_counted_insert AFTER INSERT ON devices BEGIN INSERT INTO state_counts (state, count) VALUES (NEW.state, 1) ON CONFLICT (state) DO UPDATE SET count = count + 1; INSERT INTO station_counts (station, state, count) VALUES (NEW.station, NEW.state, 1) ON CONFLICT (station, state) DO UPDATE SET count = count + 1; INSERT INTO batch_counts (batch_id, state, count) VALUES (COALESCE(NEW.batch_id, 0), NEW.state, 1) ON CONFLICT (batch_id, state) DO UPDATE SET count = count + 1; INSERT INTO hour_counts (hour, count) VALUES (SUBSTR(NEW.issued_at, 1, 13), 1) ON CONFLICT (hour) DO UPDATE SET count = count + 1; INSERT INTO station_hour_counts (hour, station, state, count) VALUES (SUBSTR(NEW.issued_at, 1, 13), NEW.station, NEW.state, 1) ON CONFLICT (hour, station, state) DO UPDATE SET count = count + 1; UPDATE range_counts SET devices = devices + 1, voided = voided + (NEW.state = 'void') WHERE range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= NEW.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= NEW.address_key); INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(NEW.issued_at, 1, 13), id, 1 FROM (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= NEW.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= NEW.address_key) AS r WHERE true ON CONFLICT (hour, range_id) DO UPDATE SET count = count + 1; END;
CREATE TRIGGER devices_counted_update AFTER UPDATE ON devices WHEN OLD.state IS NOT NEW.state OR OLD.station IS NOT NEW.station OR OLD.batch_id IS NOT NEW.batch_id OR OLD.issued_at IS NOT NEW.issued_at OR OLD.address_key IS NOT NEW.address_key BEGIN UPDATE state_counts SET count = count - 1 WHERE (state) = (OLD.state); UPDATE station_counts SET count = count - 1 WHERE (station, state) = (OLD.station, OLD.state); UPDATE batch_counts SET count = count - 1 WHERE (batch_id, state) = (COALESCE(OLD.batch_id, 0), OLD.state); UPDATE hour_counts SET count = count - 1 WHERE (hour) = (SUBSTR(OLD.issued_at, 1, 13)); UPDATE station_hour_counts SET count = count - 1 WHERE (hour, station, state) = (SUBSTR(OLD.issued_at, 1, 13), OLD.station, OLD.state); UPDATE range_counts SET devices = devices - 1, voided = voided - (OLD.state = 'void') WHERE range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= OLD.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= OLD.address_key); UPDATE range_hour_counts SET count = count - 1 WHERE hour = SUBSTR(OLD.issued_at, 1, 13) AND range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= OLD.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= OLD.address_key); INSERT INTO state_counts (state, count) VALUES (NEW.state, 1) ON CONFLICT (state) DO UPDATE SET count = count + 1; INSERT INTO station_counts (station, state, count) VALUES (NEW.station, NEW.state, 1) ON CONFLICT (station, state) DO UPDATE SET count = count + 1; INSERT INTO batch_counts (batch_id, state, count) VALUES (COALESCE(NEW.batch_id, 0), NEW.state, 1) ON CONFLICT (batch_id, state) DO UPDATE SET count = count + 1; INSERT INTO hour_counts (hour, count) VALUES (SUBSTR(NEW.issued_at, 1, 13), 1) ON CONFLICT (hour) DO UPDATE SET count = count + 1; INSERT INTO station_hour_counts (hour, station, state, count) VALUES (SUBSTR(NEW.issued_at, 1, 13), NEW.station, NEW.state, 1) ON CONFLICT (hour, station, state) DO UPDATE SET count = count + 1; UPDATE range_counts SET devices = devices + 1, voided = voided + (NEW.state = 'void') WHERE range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= NEW.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= NEW.address_key); INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(NEW.issued_at, 1, 13), id, 1 FROM (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= NEW.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= NEW.address_key) AS r WHERE true ON CONFLICT (hour, range_id) DO UPDATE SET count = count + 1; END;
CREATE TRIGGER devices_counted_delete AFTER DELETE ON devices BEGIN UPDATE state_counts SET count = count - 1 WHERE (state) = (OLD.state); UPDATE station_counts SET count = count - 1 WHERE (station, state) = (OLD.station, OLD.state); UPDATE batch_counts SET count = count - 1 WHERE (batch_id, state) = (COALESCE(OLD.batch_id, 0), OLD.state); UPDATE hour_counts SET count = count - 1 WHERE (hour) = (SUBSTR(OLD.issued_at, 1, 13)); UPDATE station_hour_counts SET count = count - 1 WHERE (hour, station, state) = (SUBSTR(OLD.issued_at, 1, 13), OLD.station, OLD.state); UPDATE range_counts SET devices = devices - 1, voided = voided - (OLD.state = 'void') WHERE range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= OLD.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= OLD.address_key); UPDATE range_hour_counts SET count = count - 1 WHERE hour = SUBSTR(OLD.issued_at, 1, 13) AND range_id IN (SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= OLD.address_key ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= OLD.address_key); END;
CREATE TRIGGER events_counted_insert AFTER INSERT ON events BEGIN INSERT INTO event_counts (event, station, reason, count) VALUES (NEW.event, NEW.station, CASE WHEN NEW.event = 'void' THEN SUBSTR(NEW.detail, 1, 64) ELSE '' END, 1) ON CONFLICT (event, station, reason) DO UPDATE SET count = count + 1; INSERT INTO event_hour_counts (hour, station, event, count) VALUES (SUBSTR(NEW.at, 1, 13), NEW.station, NEW.event, 1) ON CONFLICT (hour, station, event) DO UPDATE SET count = count + 1; INSERT INTO first_failure_counts (hour, station, count) SELECT SUBSTR(NEW.at, 1, 13), NEW.station, 1 WHERE NEW.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND NOT EXISTS (SELECT 1 FROM events e WHERE e.extended_address = NEW.extended_address AND e.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND e.id < NEW.id) ON CONFLICT (hour, station) DO UPDATE SET count = count + 1; INSERT INTO failure_runs (station, count) SELECT NEW.station, 1 WHERE NEW.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') ON CONFLICT (station) DO UPDATE SET count = count + 1; INSERT INTO failure_runs (station, count) SELECT NEW.station, 0 WHERE NEW.event IN ('programmed', 'labelled') ON CONFLICT (station) DO UPDATE SET count = 0; END;
CREATE TRIGGER ranges_counted_insert AFTER INSERT ON ranges BEGIN INSERT INTO range_counts (range_id, devices, voided) SELECT NEW.id, (SELECT COUNT(*) FROM devices d WHERE d.address_key >= NEW.first_key  AND d.address_key <= NEW.last_key), (SELECT COUNT(*) FROM devices d WHERE d.address_key >= NEW.first_key  AND d.address_key <= NEW.last_key AND d.state = 'void'); INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(d.issued_at, 1, 13), R.id, COUNT(*) FROM (SELECT NEW.id AS id, NEW.first_key AS first_key, NEW.last_key AS last_key) AS R JOIN devices d ON d.address_key >= R.first_key AND d.address_key <= R.last_key GROUP BY 1, 2; END;
COMMIT;
