PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE registry_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO registry_meta VALUES('events_guards','2');
INSERT INTO registry_meta VALUES('counters','2');
INSERT INTO registry_meta VALUES('schema_version','3');
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
INSERT INTO counters VALUES('ranges',2);
INSERT INTO counters VALUES('batches',1);
INSERT INTO counters VALUES('devices',6);
INSERT INTO counters VALUES('events',18);
CREATE TABLE ranges (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL,
  first_address TEXT NOT NULL, last_address TEXT NOT NULL,
  first_key BIGINT NOT NULL, last_key BIGINT NOT NULL, next_address TEXT,
  CONSTRAINT ranges_name_key UNIQUE (name));
INSERT INTO ranges VALUES(1,'line-a','00124B0001000000','00124B0001000063',-9218223023885123584,-9218223023885123485,'00124B0001000005');
INSERT INTO ranges VALUES(2,'line-b','00124B0002000000','00124B0002000009',-9218223023868346368,-9218223023868346359,'00124B0002000000');
CREATE TABLE batches (
  id BIGINT PRIMARY KEY, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  created_at TEXT NOT NULL, count BIGINT NOT NULL);
INSERT INTO batches VALUES(1,'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1','2027-01-04T23:10:26Z',3);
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
INSERT INTO devices VALUES(1,'00124B0001000000',-9218223023885123584,'2758915178171BD15E78596EB0A3F506','1C43','8AC2859E','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',NULL,'2027-01-04T23:10:26Z','shipped',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a','e6cca659accbc05fb2869cd3e8118b056a8ae51ee19ca9afa7032f6f8e3064e7',0,NULL,NULL);
INSERT INTO devices VALUES(2,'00124B0001000050',-9218223023885123504,'70CB6CE20A9B317F676F61B7329CE45B','91B8','91ECA246','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-2',NULL,'2027-01-04T23:10:26Z','issued',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,NULL,NULL);
INSERT INTO devices VALUES(3,'00124B0001000001',-9218223023885123583,'DD2BA922D0A363AB9EE2015FCE3C7431','A05C','13082049','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T23:10:26Z','void','flash failed, board scrapped','585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,'2027-01-04T23:10:26Z','ann');
INSERT INTO devices VALUES(4,'00124B0001000002',-9218223023885123582,'30FDB61279E82E0E2C5866DDE5EC1277','016E','EF5D4E2B','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T23:10:26Z','labelled',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a','8a9fb19eb97192d5a775632499772443931fb8e2080bf1247c44a55c60c5489c',0,NULL,NULL);
INSERT INTO devices VALUES(5,'00124B0001000003',-9218223023885123581,'7D8DEDF1B8AA0CBCBF8A8EC95000C4A7','45B9','26BA17C2','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T23:10:26Z','programmed',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a','b06409d2e13aa316f713aad11a9b5dedbedd10350e5fdafdac80e939a55c6ae9',0,NULL,NULL);
INSERT INTO devices VALUES(6,'00124B0001000004',-9218223023885123580,'BC5975AFC891078642AD144393B6C33F','CCB6','97A96B2F','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-3',NULL,'2027-01-04T23:10:26Z','labelled',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a','d1a70f807a1cda9e06e86275c4c4593b38a053eb1422a5a7d363da1bdad3ab52',0,NULL,NULL);
CREATE TABLE events (
  id BIGINT PRIMARY KEY, at TEXT NOT NULL, extended_address TEXT NOT NULL, event TEXT NOT NULL,
  station TEXT NOT NULL, operator_name TEXT NOT NULL, detail TEXT NOT NULL,
  evidence_sha256 TEXT, synthesised BIGINT NOT NULL,
  record_sha256 TEXT, chain_seq BIGINT, chain_value TEXT);
INSERT INTO events VALUES(1,'2027-01-04T23:10:26Z','00124B0001000000','issued','station-1','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'305362d58ed399c223e237310446546b3d95d90509eac3ab8e1c05d40f3ca4db',1,'005a98d0ff4109b467e67a871bc1e4b0be8192d31d672be284ac4f90275d07c7');
INSERT INTO events VALUES(2,'2027-01-04T23:10:26Z','00124B0001000050','issued','station-2','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'31631755a80ddcb48e0fcb676e40641eaf41423496cd89c040cc71ffff24a746',2,'ca7a85de36eed6929c4a664872a332a942621ee46e9bb6c029ec67bc3bacfcf2');
INSERT INTO events VALUES(3,'2027-01-04T23:10:26Z','00124B0001000001','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'53c094305c35ba622e0a3bc073fa5508b8b8f63ddd35008eb04f2dbaa2c37a8f',3,'32dcc8053237b575a1a44be051ddd2d237834d20aa4e87fe60c589e51e6eb089');
INSERT INTO events VALUES(4,'2027-01-04T23:10:26Z','00124B0001000002','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'dd95da963cbfd27245637f1fbadbad1b8a6d8ef5d28a412f41b4785ae3e7d013',4,'592e1bd59de9292b01d1374f14c62c96cd7b265c7976c86c2daf826340e8e12f');
INSERT INTO events VALUES(5,'2027-01-04T23:10:26Z','00124B0001000003','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'070599c34e5877fe2e8ffca77447bfdede6b0ba2bc2bc9e6be509d0eed187da3',5,'24018f48e1a88347ba838778b89b586735e44a2acc9b459f6c25c4fe766bc1c1');
INSERT INTO events VALUES(6,'2027-01-04T23:10:26Z','00124B0001000001','void','vm','ann','flash failed, board scrapped',NULL,0,NULL,6,'9def4e1343ea3b4a66825de075c7c0ccffe0c8cc1c80f4013025c6f7a239cbd3');
INSERT INTO events VALUES(7,'2027-01-04T23:10:26Z','00124B0001000000','programmed','station-1','bob','the readback matches the record','e6cca659accbc05fb2869cd3e8118b056a8ae51ee19ca9afa7032f6f8e3064e7',0,NULL,7,'2054424a8feca495ca0cabe217b71d105f920c3973848d29e61cebd649d40d68');
INSERT INTO events VALUES(8,'2027-01-04T23:10:26Z','00124B0001000002','programmed','station-1','bob','the readback matches the record','8a9fb19eb97192d5a775632499772443931fb8e2080bf1247c44a55c60c5489c',0,NULL,8,'742c46ed70cede4dbc90a214000f628724614f0aed6e54655553d30d724e2c51');
INSERT INTO events VALUES(9,'2027-01-04T23:10:26Z','00124B0001000050','confirm-refused','station-2','bob','the block is invalid: block_checksum: stored 0x91ECA246, computed 0x5CAC0828','36cb4b224039f19e8fbcb43ecb8dbe22e488f034bcde6b4d5863548d2cf4e3be',0,NULL,9,'b73b8435415d33af85a136fbad78b94a35ed49fd2750aa33e6f18ff3f9da00f5');
INSERT INTO events VALUES(10,'2027-01-04T23:10:26Z','00124B0001000000','labelled','vm','','',NULL,0,NULL,10,'ef6684a9a55d3aa82757a6f8f202a08f6badc0550476f00e10b06e8eb31d9cfd');
INSERT INTO events VALUES(11,'2027-01-04T23:10:26Z','00124B0001000002','labelled','vm','','',NULL,0,NULL,11,'a7d8786ff0393425d2ae7fdd716bd8520b55e2c4437fa3f4141812fa158c0d38');
INSERT INTO events VALUES(12,'2027-01-04T23:10:26Z','00124B0001000000','shipped','dispatch','cy','',NULL,0,NULL,12,'09b4da29c5374c57bbcf4588a702060a3e4da3bca92e78e32225529c526a2f16');
INSERT INTO events VALUES(13,'2027-01-04T23:10:26Z','00124B0001000003','programmed','station-1','bob','the readback matches the record','b06409d2e13aa316f713aad11a9b5dedbedd10350e5fdafdac80e939a55c6ae9',0,NULL,13,'9cf78e361f091172a956e0d589fbf81a0b2ca8050e89b843ad32f4a59a384af9');
INSERT INTO events VALUES(14,'2027-01-04T23:10:26Z','00124B0001000004','issued','station-3','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0,'a6087bf01303a2a0c858c644f029b93d05f1fd05ef0ab93714bcd372d838b679',14,'70b765afb9e4357b4635c8754c9dc2c9f75afcc07c7f9823fbb75538dd1a6bbc');
INSERT INTO events VALUES(15,'2027-01-04T23:10:26Z','00124B0001000004','station-issued','station-3','dee','issued by the station command',NULL,0,NULL,15,'162b42d55cef44bb5bdd7496dd93a37a39b369c30a2c28cf36df14f5997df8b7');
INSERT INTO events VALUES(16,'2027-01-04T23:10:26Z','00124B0001000004','program-failed','station-3','dee','exited with status 1: programmer: target not responding',NULL,0,NULL,16,'1909b4b1919e08b2c3dc98ce8ed83e12b0ccdf3f2d8be87602610f6afb91c592');
INSERT INTO events VALUES(17,'2027-01-04T23:10:26Z','00124B0001000004','programmed','station-3','dee','the readback matches the record','d1a70f807a1cda9e06e86275c4c4593b38a053eb1422a5a7d363da1bdad3ab52',0,NULL,17,'5ba20af96d17544811321667cf1e657dab36066081f5f2c395a0db5265ff1737');
INSERT INTO events VALUES(18,'2027-01-04T23:10:26Z','00124B0001000004','labelled','station-3','dee','',NULL,0,NULL,18,'1fd62f432d5f5bb945eb31363cb4a5c312b69c36f48311e5a86c82d68fa32cb2');
CREATE TABLE chain_head (
  id BIGINT PRIMARY KEY, chain_seq BIGINT NOT NULL, chain_value TEXT NOT NULL,
  CONSTRAINT chain_head_one_row CHECK (id = 1));
INSERT INTO chain_head VALUES(1,18,'1fd62f432d5f5bb945eb31363cb4a5c312b69c36f48311e5a86c82d68fa32cb2');
CREATE TABLE state_counts (state TEXT PRIMARY KEY, count BIGINT NOT NULL);
INSERT INTO state_counts VALUES('issued',1);
INSERT INTO state_counts VALUES('void',1);
INSERT INTO state_counts VALUES('programmed',1);
INSERT INTO state_counts VALUES('labelled',2);
INSERT INTO state_counts VALUES('shipped',1);
CREATE TABLE station_counts (station TEXT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (station, state));
INSERT INTO station_counts VALUES('station-1','issued',0);
INSERT INTO station_counts VALUES('station-2','issued',1);
INSERT INTO station_counts VALUES('station-1','void',1);
INSERT INTO station_counts VALUES('station-1','programmed',1);
INSERT INTO station_counts VALUES('station-1','labelled',1);
INSERT INTO station_counts VALUES('station-1','shipped',1);
INSERT INTO station_counts VALUES('station-3','issued',0);
INSERT INTO station_counts VALUES('station-3','programmed',0);
INSERT INTO station_counts VALUES('station-3','labelled',1);
CREATE TABLE batch_counts (batch_id BIGINT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (batch_id, state));
INSERT INTO batch_counts VALUES(0,'issued',1);
INSERT INTO batch_counts VALUES(1,'issued',0);
INSERT INTO batch_counts VALUES(1,'void',1);
INSERT INTO batch_counts VALUES(0,'programmed',0);
INSERT INTO batch_counts VALUES(1,'programmed',1);
INSERT INTO batch_counts VALUES(0,'labelled',1);
INSERT INTO batch_counts VALUES(1,'labelled',1);
INSERT INTO batch_counts VALUES(0,'shipped',1);
CREATE TABLE hour_counts (hour TEXT PRIMARY KEY, count BIGINT NOT NULL);
INSERT INTO hour_counts VALUES('2027-01-04T23',6);
CREATE TABLE range_counts (range_id BIGINT PRIMARY KEY,
  devices BIGINT NOT NULL, voided BIGINT NOT NULL);
INSERT INTO range_counts VALUES(1,6,1);
INSERT INTO range_counts VALUES(2,0,0);
CREATE TABLE event_counts (event TEXT NOT NULL, station TEXT NOT NULL,
  reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (event, station, reason));
INSERT INTO event_counts VALUES('issued','station-1','',4);
INSERT INTO event_counts VALUES('issued','station-2','',1);
INSERT INTO event_counts VALUES('void','vm','flash failed, board scrapped',1);
INSERT INTO event_counts VALUES('programmed','station-1','',3);
INSERT INTO event_counts VALUES('confirm-refused','station-2','',1);
INSERT INTO event_counts VALUES('labelled','vm','',2);
INSERT INTO event_counts VALUES('shipped','dispatch','',1);
INSERT INTO event_counts VALUES('issued','station-3','',1);
INSERT INTO event_counts VALUES('station-issued','station-3','',1);
INSERT INTO event_counts VALUES('program-failed','station-3','',1);
INSERT INTO event_counts VALUES('programmed','station-3','',1);
INSERT INTO event_counts VALUES('labelled','station-3','',1);
CREATE TABLE station_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  state TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, state));
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-1','issued',0);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-2','issued',1);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-1','void',1);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-1','programmed',1);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-1','labelled',1);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-1','shipped',1);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-3','issued',0);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-3','programmed',0);
INSERT INTO station_hour_counts VALUES('2027-01-04T23','station-3','labelled',1);
CREATE TABLE range_hour_counts (hour TEXT NOT NULL, range_id BIGINT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, range_id));
INSERT INTO range_hour_counts VALUES('2027-01-04T23',1,6);
CREATE TABLE event_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  event TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, event));
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-1','issued',4);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-2','issued',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','vm','void',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-1','programmed',3);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-2','confirm-refused',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','vm','labelled',2);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','dispatch','shipped',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-3','issued',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-3','station-issued',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-3','program-failed',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-3','programmed',1);
INSERT INTO event_hour_counts VALUES('2027-01-04T23','station-3','labelled',1);
CREATE TABLE first_failure_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, station));
INSERT INTO first_failure_counts VALUES('2027-01-04T23','station-2',1);
INSERT INTO first_failure_counts VALUES('2027-01-04T23','station-3',1);
CREATE TABLE failure_runs (station TEXT PRIMARY KEY, count BIGINT NOT NULL);
INSERT INTO failure_runs VALUES('station-1',0);
INSERT INTO failure_runs VALUES('station-2',1);
INSERT INTO failure_runs VALUES('vm',0);
INSERT INTO failure_runs VALUES('station-3',0);
CREATE TABLE station_leases (identity TEXT PRIMARY KEY, host TEXT NOT NULL, pid BIGINT NOT NULL, process_start TEXT NOT NULL, renewed_at TEXT NOT NULL, expires_at TEXT NOT NULL);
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
